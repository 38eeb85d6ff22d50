/* A program outside the project, built against the installed library: it prints the
 * library's version and checks one moment that is exact in binary64,
 * E[x1^2 x2^2] = Sigma11 Sigma22 + 2 Sigma12^2 = 2*3 + 2*1 = 8 for Sigma = [2 1; 1 3],
 * correctly rounded; then the box of every moment below [2 2] with its shape, the function's
 * row, and the warning of a binary64 moment that cancels. */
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

    /* The calls of the sized structs and the box: the accuracy and the schedule set with their
     * init functions, the row of normprod, the box's shape {3, 3} and its entries, and E[x^80]
     * in binary64 (for x ~ N(0, 1)), whose sum cancels, with its warning. */
    {
        const double one[] = {1}, e80[] = {80};
        const mvnmoments_array x80[2] = {{one, 1, {1, 1, 1}, 2}, {e80, 1, {1, 1, 1}, 2}};
        mvnmoments_function_info info;
        mvnmoments_accuracy accuracy, box_accuracies[9];
        mvnmoments_schedule schedule;
        mvnmoments_problem* problem = NULL;
        int64_t extent[MVNMOMENTS_MAX_BOX_EXTENTS];
        size_t extents = 0, count = 0;
        double box[9];
        char warning[512];
        info.size = sizeof info;
        if (mvnmoments_function_query("normprod", &info, &error) != MVNMOMENTS_OK || info.input_count != 2 ||
            strcmp(info.inputs[1], "s") != 0) {
            fprintf(stderr, "normprod's row: %s\n", error.message);
            return 1;
        }
        if (mvnmoments_moment_box_shape("normprod", in, 2, &options, extent, MVNMOMENTS_MAX_BOX_EXTENTS, &extents,
                                        &count, &error) != MVNMOMENTS_OK ||
            extents != 2 || extent[0] != 3 || extent[1] != 3 || count != 9) {
            fprintf(stderr, "the shape of normprod's box: %s\n", error.message);
            return 1;
        }
        mvnmoments_accuracy_init(&box_accuracies[0]);
        if (mvnmoments_moment_box("normprod", in, 2, &options, box, count, box_accuracies, NULL, &error) !=
                MVNMOMENTS_OK ||
            box[8] != 8 || !box_accuracies[8].correctly_rounded ||
            mvnmoments_inaccuracy(box, box_accuracies, extent, (int)extents, "exact", warning, sizeof warning) != 0) {
            fprintf(stderr, "normprod's box: %s\n", error.message);
            return 1;
        }
        mvnmoments_options_init(&options);
        options.precision = "double";
        mvnmoments_accuracy_init(&accuracy);
        mvnmoments_schedule_init(&schedule);
        if (mvnmoments_moment("normprod", x80, 2, &options, &m, &accuracy, &error) != MVNMOMENTS_OK ||
            mvnmoments_inaccuracy(&m, &accuracy, NULL, 0, "exact", warning, sizeof warning) != 1 ||
            mvnmoments_problem_create("normprod", x80, 2, &options, &problem, &error) != MVNMOMENTS_OK ||
            mvnmoments_problem_schedule(problem, &schedule, &error) != MVNMOMENTS_OK || schedule.term_count < 1) {
            fprintf(stderr, "E[x^80] in binary64: %s\n", error.message);
            mvnmoments_problem_free(problem);
            return 1;
        }
        mvnmoments_problem_free(problem);
    }
    return 0;
}
