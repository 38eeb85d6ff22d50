// The same program in C++, over the installed header-only layer, with its box, its function
// table and its warning.
#include <cstdio>

#include <mvnmoments/mvnmoments.hpp>

int main() {
    namespace api = mvnmoments::api;
    const double sigma[] = {2, 1, 1, 3}, s[] = {2, 2};
    std::printf("mvnmoments %s\n", mvnmoments_version());
    try {
        api::Options exact;
        exact.precision("exact");
        const double m = api::moment("normprod", {api::matrix(sigma, 2, 2), api::vector(s, 2)}, exact);
        if (m != 8) {
            std::fprintf(stderr, "normprod([2 1; 1 3], [2 2]) is %.17g, not 8\n", m);
            return 1;
        }
        // The box with its extents, the function's row, and the warning of E[x^80] in binary64
        // for x ~ N(0, 1), whose sum cancels.
        const api::Box box = api::moment_box("normprod", {api::matrix(sigma, 2, 2), api::vector(s, 2)}, exact);
        if (box.extent.size() != 2 || box.extent[0] != 3 || box.extent[1] != 3 || box.moments.at(8) != 8 ||
            !api::inaccuracy(box).empty()) {
            std::fprintf(stderr, "normprod's box is not 3-by-3 with 8 last\n");
            return 1;
        }
        if (api::function_info("normprod").input_count != 2 || api::function_names().empty()) {
            std::fprintf(stderr, "normprod's row\n");
            return 1;
        }
        const double one[] = {1}, e80[] = {80};
        api::Options in_double;
        in_double.precision("double");
        api::Accuracy accuracy;
        const double x80 = api::moment("normprod", {api::matrix(one, 1, 1), api::vector(e80, 1)}, in_double, &accuracy);
        if (api::inaccuracy(x80, accuracy).empty()) {
            std::fprintf(stderr, "E[x^80] in binary64 earns no warning\n");
            return 1;
        }
    } catch (const api::Error& e) {
        std::fprintf(stderr, "normprod failed: %s: %s\n", e.identifier().c_str(), e.what());
        return 1;
    }
    return 0;
}
