// The CPU a benchmark ran on, for the stand-alone C++ prototypes under
// benchmarks/ (Linux: from /proc/cpuinfo), printed beside every figure
// because the same loop ranks differently on different cores.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>

inline std::string cpu_model() {
    std::ifstream info("/proc/cpuinfo");
    std::string line, name = "unknown CPU", family, model;
    while (std::getline(info, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon), value = line.substr(std::min(colon + 2, line.size()));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key == "model name" && name == "unknown CPU")
            name = value;
        else if (key == "cpu family" && family.empty())
            family = value;
        else if (key == "model" && model.empty())
            model = value;
    }
    return name + " (family " + family + ", model " + model + ")";
}
