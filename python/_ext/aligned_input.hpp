// Input arrays as the kernels need them: doubles at addresses that are a
// multiple of 8. NumPy can hand over a C-contiguous float64 array whose data
// starts anywhere (np.frombuffer(buffer, offset=1)); reading doubles there is
// undefined behaviour, so such an array is copied into aligned memory first.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace velorin_module {

template <typename Scalar>
class Aligned {
public:
    template <typename Array>
    explicit Aligned(const Array &array) : data_(array.data()) {
        if (reinterpret_cast<std::uintptr_t>(data_) % alignof(Scalar) == 0)
            return;
        copy_.resize(array.size());
        std::memcpy(copy_.data(), static_cast<const void *>(data_), array.size() * sizeof(Scalar));
        data_ = copy_.data();
    }
    const Scalar *data() const { return data_; }

private:
    const Scalar *data_;
    std::vector<Scalar> copy_;
};

}  // namespace velorin_module
