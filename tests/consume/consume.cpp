// The same program in C++, over the installed header-only layer.
#include <cstdio>

#include <mvnmoments/mvnmoments.hpp>

// Evaluates one moment through the C++ wrapper and reports by exit status: a value other than 8,
// or an api::Error thrown while setting options or computing, prints to stderr and returns 1;
// otherwise it returns 0.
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
    } catch (const api::Error& e) {
        std::fprintf(stderr, "normprod failed: %s: %s\n", e.identifier().c_str(), e.what());
        return 1;
    }
    return 0;
}
