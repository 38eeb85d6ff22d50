/* A program outside the project, built against the installed library: it prints the
 * library's version and checks one moment that is exact in binary64,
 * E[x1^2 x2^2] = Sigma11 Sigma22 + 2 Sigma12^2 = 2*3 + 2*1 = 8 for Sigma = [2 1; 1 3],
 * correctly rounded. */
#include <stdio.h>
#include <string.h>

#include <mvnmoments/mvnmoments.h>

int main(void) {
    const double sigma[] = {2, 1, 1, 3}, s[] = {2, 2};
    const mvnmoments_array in[2] = {{sigma, 4, {2, 2, 1}, 2}, {s, 2, {2, 1, 1}, 2}};
    mvnmoments_options options;
    mvnmoments_error error;
    double m = 0;
    if (strcmp(mvnmoments_version(), MVNMOMENTS_VERSION_STRING) != 0) {
        fprintf(stderr, "the library is %s, its header %s\n", mvnmoments_version(), MVNMOMENTS_VERSION_STRING);
        return 1;
    }
    printf("mvnmoments %s\n", mvnmoments_version());
    mvnmoments_options_init(&options);
    options.precision = "exact";
    if (mvnmoments_moment("normprod", in, 2, &options, &m, NULL, &error) != MVNMOMENTS_OK) {
        fprintf(stderr, "normprod failed: %s: %s\n", error.identifier, error.message);
        return 1;
    }
    if (m != 8) {
        fprintf(stderr, "normprod([2 1; 1 3], [2 2]) is %.17g, not 8\n", m);
        return 1;
    }
    printf("normprod([2 1; 1 3], [2 2]) = %g\n", m);
    return 0;
}
