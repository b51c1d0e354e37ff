// Python bindings of the velorin backend: the module _velorin.
#include <nanobind/nanobind.h>

#include "binding_state.hpp"
#include "rules/bands.hpp"
#include "rules/exclusion.hpp"
#include "compute_calls.hpp"
#include "docstrings.hpp"
#include "stream_calls.hpp"
#include "text_calls.hpp"
#include "multi_calls.hpp"
#include "tile_calls.hpp"
#include "velorin.hpp"

namespace nb = nanobind;
namespace vm = velorin_module;

namespace {

// Address carried by the clean-up capsule; never dereferenced.
char cleanup_placeholder;

}  // namespace

NB_MODULE(_velorin, m) {
    // The kernels' instruction set is chosen here, once: a VELORIN_ISA this
    // CPU cannot honour fails the import with its reason, instead of failing
    // every call later.
    velorin::instruction_set();
    m.attr("__doc__") = nb::str(vm::doc::module);

    m.def("initialize", &vm::initialize, vm::doc::initialize);
    m.def("finalize", &vm::finalize, vm::doc::finalize);
    m.def(
        "get_device_count",
        []() -> int {
            vm::require_initialized();
            return velorin::get_device_count();
        },
        vm::doc::get_device_count);
    m.def(
        "use_device",
        [](int device) {
            vm::require_initialized();
            velorin::use_device(device);
        },
        nb::arg("device"), vm::doc::use_device);
    m.def(
        "get_current_device",
        []() -> int {
            vm::require_initialized();
            return velorin::get_current_device();
        },
        vm::doc::get_current_device);
    m.def("sliding_dot_product", &vm::sliding_dot_product, nb::arg("T"), nb::arg("Q"),
          nb::arg("stream") = 0, vm::doc::sliding_dot_product);
    m.def("compute_mean_std", &vm::compute_mean_std, nb::arg("T"), nb::arg("m"),
          nb::arg("stream") = 0, vm::doc::compute_mean_std);
    m.def("selfjoin", &vm::selfjoin, nb::arg("T"), nb::arg("m"), nb::arg("stream") = 0,
          nb::arg("normalize") = true, vm::doc::selfjoin);
    m.def("abjoin", &vm::abjoin, nb::arg("T1"), nb::arg("T2"), nb::arg("m"),
          nb::arg("stream") = 0, nb::arg("normalize") = true, vm::doc::abjoin);
    m.def(
        "sleep_us",
        [](unsigned long microseconds, int stream) {
            vm::require_initialized();
            nb::gil_scoped_release unlocked;
            velorin::sleep_us(microseconds, stream);
        },
        nb::arg("microseconds"), nb::arg("stream") = 0, vm::doc::sleep_us);
    m.def(
        "get_stream_count",
        []() -> int {
            vm::require_initialized();
            return velorin::get_stream_count();
        },
        vm::doc::get_stream_count);

    // Beyond the designed functions: the pieces of the package's joins.
    m.def(
        "isa",
        []() -> const char * {
            vm::require_initialized();
            return velorin::instruction_set();
        },
        vm::doc::isa);
    m.def(
        "exclusion_half_width",
        [](std::size_t m) -> std::size_t {
            vm::require_initialized();
            return velorin_rules::exclusion_half_width(m);
        },
        nb::arg("m"), vm::doc::exclusion_half_width);
    m.def(
        "rounding_bands",
        []() {
            vm::require_initialized();
            nb::dict bands;
            bands["z_band"] = velorin_rules::kZBand;
            bands["z_refine_below"] = velorin_rules::kZRefineBelow;
            bands["raw_band"] = velorin_rules::kRawBand;
            bands["raw_refine_below"] = velorin_rules::kRawRefineBelow;
            return bands;
        },
        vm::doc::rounding_bands);
    m.def("window_statistics", &vm::window_statistics, nb::arg("T"), nb::arg("m"), nb::arg("threads") = 1,
          vm::doc::window_statistics);
    m.def("window_shapes", &vm::window_shapes, nb::arg("T"), nb::arg("m"), vm::doc::window_shapes);
    m.def("distance_profile", &vm::distance_profile, nb::arg("Q"), nb::arg("T"),
          nb::arg("normalize") = true, nb::arg("p") = 2.0, nb::arg("shapes") = nb::none(),
          vm::doc::distance_profile);
    m.def("pair_distances", &vm::pair_distances, nb::arg("TA"), nb::arg("TB"), nb::arg("rows"),
          nb::arg("partners"), nb::arg("m"), nb::arg("normalize") = true, nb::arg("p") = 2.0,
          nb::arg("shapes_A") = nb::none(), nb::arg("shapes_B") = nb::none(), vm::doc::pair_distances);
    m.def("carry_pair_bounds", &vm::carry_pair_bounds, nb::arg("T"), nb::arg("mean"), nb::arg("M"),
          nb::arg("errors"), nb::arg("m0"), nb::arg("m1"), nb::arg("windows"), nb::arg("partners"),
          nb::arg("upper"), nb::arg("lower").none(), nb::arg("normalize") = true, nb::arg("p") = 2.0,
          nb::arg("prepend") = false,
          vm::doc::carry_pair_bounds);
    m.def("diagonal_candidates", &vm::diagonal_candidates, nb::arg("T"), nb::arg("mean"), nb::arg("inv_norm"),
          nb::arg("m"), nb::arg("pieces"), nb::arg("best"), nb::arg("partner"),
          nb::arg("squares").none() = nb::none(), vm::doc::diagonal_candidates);
    m.def("selfjoin_tile", &vm::selfjoin_tile, nb::arg("T"), nb::arg("stats"), nb::arg("kind"),
          nb::arg("m"), nb::arg("r0"), nb::arg("r1"), nb::arg("c0"), nb::arg("c1"),
          nb::arg("normalize") = true, nb::arg("stop").none() = nb::none(), nb::arg("first_diagonal") = 0,
          nb::arg("p") = 2.0, vm::doc::selfjoin_tile);
    m.def("abjoin_tile", &vm::abjoin_tile, nb::arg("TA"), nb::arg("stats_A"), nb::arg("kind_A"),
          nb::arg("TB"), nb::arg("stats_B"), nb::arg("kind_B"), nb::arg("m"), nb::arg("r0"),
          nb::arg("r1"), nb::arg("c0"), nb::arg("c1"), nb::arg("normalize") = true,
          nb::arg("stop").none() = nb::none(), nb::arg("p") = 2.0, vm::doc::abjoin_tile);
    m.def("nearest_neighbours_rows", &vm::nearest_neighbours_rows, nb::arg("TA"), nb::arg("stats_A"),
          nb::arg("kind_A"), nb::arg("TB"), nb::arg("stats_B"), nb::arg("kind_B"), nb::arg("m"), nb::arg("k"),
          nb::arg("r0"), nb::arg("r1"), nb::arg("normalize") = true, nb::arg("self") = true,
          nb::arg("stop").none() = nb::none(), nb::arg("p") = 2.0, nb::arg("zone") = -1,
          vm::doc::nearest_neighbours_rows);
    m.def("nearest_neighbours_upper", &vm::nearest_neighbours_upper, nb::arg("T"), nb::arg("stats"),
          nb::arg("kind"), nb::arg("m"), nb::arg("k"), nb::arg("r0"), nb::arg("r1"), nb::arg("levels"),
          nb::arg("normalize") = true, nb::arg("stop").none() = nb::none(), nb::arg("p") = 2.0,
          nb::arg("zone") = -1, vm::doc::nearest_neighbours_upper);
    m.def("multi_selfjoin_rows", &vm::multi_selfjoin_rows, nb::arg("T"), nb::arg("stats"), nb::arg("kind"),
          nb::arg("unscale"), nb::arg("m"), nb::arg("r0"), nb::arg("r1"), nb::arg("normalize") = true,
          nb::arg("discords") = false, nb::arg("include") = 0, nb::arg("stop").none() = nb::none(),
          nb::arg("p") = 2.0, nb::arg("zone") = -1, vm::doc::multi_selfjoin_rows);
    m.def("multi_selfjoin_upper", &vm::multi_selfjoin_upper, nb::arg("T"), nb::arg("stats"), nb::arg("kind"),
          nb::arg("unscale"), nb::arg("m"), nb::arg("r0"), nb::arg("r1"), nb::arg("normalize") = true,
          nb::arg("discords") = false, nb::arg("include") = 0, nb::arg("stop").none() = nb::none(), nb::arg("p") = 2.0,
          nb::arg("zone") = -1, vm::doc::multi_selfjoin_upper);
    m.def("streaming_append", &vm::streaming_append, nb::arg("T"), nb::arg("filled"), nb::arg("stats"),
          nb::arg("kind"), nb::arg("weight"), nb::arg("carried").noconvert(), nb::arg("P").noconvert(),
          nb::arg("I").noconvert(), nb::arg("left_P").noconvert(), nb::arg("left_I").noconvert(),
          nb::arg("right_P").noconvert(), nb::arg("right_I").noconvert(), nb::arg("cuts").noconvert(),
          nb::arg("cut_count"), nb::arg("since_refresh"), nb::arg("peak"), nb::arg("m"),
          nb::arg("normalize"), nb::arg("first"), nb::arg("last"), nb::arg("origin"),
          nb::arg("list_P").noconvert(), nb::arg("list_I").noconvert(), nb::arg("p") = 2.0, nb::arg("zone") = -1,
          vm::doc::streaming_append);
    m.def("streaming_drop", &vm::streaming_drop, nb::arg("T"), nb::arg("filled"), nb::arg("stats"),
          nb::arg("kind"), nb::arg("weight"), nb::arg("P").noconvert(), nb::arg("I").noconvert(),
          nb::arg("left_P").noconvert(), nb::arg("left_I").noconvert(), nb::arg("right_P").noconvert(),
          nb::arg("right_I").noconvert(), nb::arg("cuts"), nb::arg("cut_count"), nb::arg("m"),
          nb::arg("normalize"), nb::arg("origin"), nb::arg("end"), nb::arg("held_rows").noconvert(),
          nb::arg("held").noconvert(), nb::arg("held_steps").noconvert(), nb::arg("list_P").noconvert(),
          nb::arg("list_I").noconvert(), nb::arg("p") = 2.0, nb::arg("zone") = -1, vm::doc::streaming_drop);
    m.def("parse_number_column", &vm::parse_number_column, nb::arg("text"), nb::arg("separator"),
          nb::arg("column"), nb::arg("decimal") = ".", vm::doc::parse_number_column);
    m.def("parse_time_column", &vm::parse_time_column, nb::arg("text"), nb::arg("separator"), nb::arg("column"),
          nb::arg("format"), vm::doc::parse_time_column);
    nb::class_<vm::StopFlag>(m, "StopFlag", vm::doc::stop_flag)
        .def(nb::init<>())
        .def("set", [](vm::StopFlag &f) { f.stopped.store(true); },
             "Ask the tiles given this flag to stop (between bands of rows).")
        .def("is_set", [](const vm::StopFlag &f) { return f.stopped.load(); },
             "Whether set() was called.");

    m.attr("_cleanup") = nb::capsule(&cleanup_placeholder, [](void *) noexcept { vm::cleanup(); });
}
