// The C API (include/mvnmoments/mvnmoments.h) from arbitrary bytes, read as one structured
// call: which entry point, the function's name (every name of the table, and names that are
// none), the input arrays (their count, dimensions, extents and element counts, which need
// not fit one another, and their values: NaN, infinities, huge and subnormal numbers too),
// the options (their size field too, and an interrupt hook that stops at a chosen call or
// never) and the outputs, then the warning of what it gave (mvnmoments_inaccuracy). Every
// buffer the harness passes holds what it declares: an array of k elements has k doubles
// behind it, options of size b are b bytes, a box's buffer of length L holds L moments, a
// message buffer its size; so whatever the library reads or writes beyond them is its own
// fault. Any status is fine; a crash, a sanitizer's report, a leak, a hang, an error text
// without its terminating NUL, an interruption nobody asked for or a hook called on another
// thread is a fault.
//
// Each run is kept short: arrays of at most 6 along each extent (and 216 elements), exponents
// of a total order of at most 12 (a box of at most 64 moments), at most 4 threads but for the
// counts that are refused and 0 (every core).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mvnmoments/mvnmoments.h"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

using mvnmoments::fuzz::FuzzInput;

constexpr int most_arrays = MVNMOMENTS_MAX_INPUTS + 1;
constexpr std::int64_t largest_extent = 6, most_elements = 216;
constexpr double most_total_order = 12, most_box_entries = 64;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "the C API broke its contract: %s\n", what);
    std::abort();
}

template <class T>
T pick(FuzzInput& in, std::initializer_list<T> choices) {
    return choices.begin()[in.byte() % choices.size()];
}

// An element of an input: an extreme value, a small multiple of 1/4, or any 8 bytes.
double value(FuzzInput& in) {
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double extreme[] = {0,
                                         -0.0,
                                         1,
                                         -1,
                                         2,
                                         0.5,
                                         3,
                                         1e-300,
                                         -1e-300,
                                         5e-324,
                                         -5e-324,
                                         2.2e-308,
                                         1.7976931348623157e308,
                                         -1.7976931348623157e308,
                                         1e300,
                                         -1e300,
                                         1e154,
                                         1e-154,
                                         inf,
                                         -inf,
                                         nan,
                                         -nan,
                                         0x1p53 + 2,
                                         1e16,
                                         1e-17,
                                         0.1,
                                         0x1.0000000000001p0,
                                         1e-8};
    const std::uint8_t b = in.byte();
    if (b < 64) return extreme[b % std::size(extreme)];
    if (b < 192) return (b - 128) / 4.0;
    return in.raw<double>();
}

// An exponent: mostly 0 to 4, else a value that rounds to one (halves, signed zero, tiny
// numbers) or is refused (negative, not finite, beyond int64).
double exponent(FuzzInput& in) {
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double odd[] = {-1,     -0.5, -0.49, 0.49, 0.5,    1.5,    2.5,   -0.0,  1e-300,
                                     5e-324, nan,  inf,   -inf, 9.3e18, 0x1p63, 1e300, -1e19, 2.4999999999999996};
    const std::uint8_t b = in.byte();
    if (b < 224) return b % 5;
    return odd[b % std::size(odd)];
}

// The exponents cut to the run's budget: the nearest integers (halves away from zero) of
// those the library accepts may add up to most_total_order, and their box have at most
// most_box_entries entries; those beyond become 0.
void within_budget(double* s, std::int64_t count) {
    double total = 0, entries = 1;
    for (std::int64_t k = 0; k < count; ++k) {
        if (!(s[k] > -0.5 && s[k] < 9.2e18)) continue;
        const double rounded = std::round(s[k]);
        if (total + rounded > most_total_order || entries * (rounded + 1) > most_box_entries) {
            s[k] = 0;
            continue;
        }
        total += rounded;
        entries *= rounded + 1;
    }
}

std::int64_t extent(FuzzInput& in) {
    const std::uint8_t b = in.byte();
    if (b < 240) return b % (largest_extent + 1);
    return pick<std::int64_t>(
        in, {-1, INT64_MIN, INT64_MAX, std::int64_t{1} << 32, std::int64_t{1} << 31, std::int64_t{1} << 62, 3037000500,
             3037000499, (std::int64_t{1} << 32) + 1, 65536, std::int64_t{1} << 21, 7});
}

// One input: its descriptor and the doubles behind it (exactly its element count of them).
struct Array {
    mvnmoments_array view{};
    std::unique_ptr<double[]> data;
};

Array array(FuzzInput& in, bool exponents) {
    Array a;
    mvnmoments_array& v = a.view;
    v.dimensions = pick(in, {2, 2, 2, 3, 3, 1, 0, -1, 4, std::numeric_limits<int>::max()});
    for (std::int64_t& e : v.extent) e = extent(in);
    // The product of the extents where it is at most most_elements (0 for any extent 0),
    // else -1.
    std::int64_t product = 1;
    bool bounded = true, empty = false;
    for (const std::int64_t e : v.extent) {
        empty = empty || e == 0;
        bounded = bounded && e >= 0 && e <= most_elements;
        if (bounded) product *= e;
    }
    if (empty) product = 0;
    if (!empty && (!bounded || product > most_elements)) product = -1;
    // The element count: mostly the product, else one more or one less, or a count of its own.
    const std::uint8_t mode = in.byte() % 8;
    if (mode < 5 && product >= 0) {
        v.elements = product;
    } else if (mode == 5 && product >= 0 && product < most_elements) {
        v.elements = product + 1;
    } else if (mode == 6 && product > 0) {
        v.elements = product - 1;
    } else if (mode == 7) {
        v.elements = pick<std::int64_t>(in, {0, 1, 2, 4, 9, -1, INT64_MIN});
    } else {
        v.elements = in.byte() % (most_elements + 1);
    }
    const std::int64_t held = v.elements > 0 ? v.elements : 0;
    a.data.reset(new double[static_cast<std::size_t>(held)]);
    for (std::int64_t k = 0; k < held; ++k) a.data[k] = exponents ? exponent(in) : value(in);
    if (exponents) within_budget(a.data.get(), held);
    v.data = in.byte() == 255 ? nullptr : a.data.get();
    return a;
}

// A C string, or NULL.
struct Text {
    std::string storage;
    bool null = true;
    const char* get() const { return null ? nullptr : storage.c_str(); }
};

Text function_name(FuzzInput& in) {
    Text t;
    const int count = mvnmoments_function_count();
    const std::uint8_t b = in.byte();
    const int k = b % 12;
    if (k < 8 && k < count) {
        t.storage = mvnmoments_function_name(k);
    } else if (k == 8) {
        return t;  // NULL
    } else if (k == 9) {
        t.storage = mvnmoments_function_name(b % count);
        t.storage[0] = static_cast<char>(t.storage[0] - 'a' + 'A');  // "Normprod"
    } else if (k == 10) {
        t.storage = std::string(mvnmoments_function_name(b % count)) + "x";
    } else {
        t.storage = in.text(16);
    }
    t.null = false;
    return t;
}

Text precision(FuzzInput& in) {
    Text t;
    const std::uint8_t k = in.byte() % 9;
    if (k == 0) return t;
    static const char* const names[] = {"double", "quad", "exact", "EXACT", "", "fast", "exact\n"};
    t.storage = k <= 7 ? names[k - 1] : in.text(8);
    t.null = false;
    return t;
}

int threads(FuzzInput& in) {
    return pick(in, {MVNMOMENTS_SEQUENTIAL, MVNMOMENTS_SEQUENTIAL, MVNMOMENTS_SEQUENTIAL, 1, 2, 3, 4, 0, 4097, -2,
                     std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
}

// The interrupt hook: it asks to stop at its stop-th call (never for a negative stop), and
// checks what the header promises of its calls.
struct Hook {
    int stop = -1;
    int calls = 0;
    std::thread::id thread = std::this_thread::get_id();

    bool stopped() const { return stop >= 0 && calls > stop; }
};

int ask(void* context, std::int64_t done, std::int64_t total) {
    Hook& hook = *static_cast<Hook*>(context);
    if (std::this_thread::get_id() != hook.thread) broken("the interrupt hook asked on another thread");
    if (done < 0 || total < 0 || (total > 0 && done > total)) {
        std::fprintf(stderr, "the interrupt hook was told %lld terms done of %lld\n", static_cast<long long>(done),
                     static_cast<long long>(total));
        broken("the interrupt hook told terms that are none");
    }
    return hook.stop >= 0 && hook.calls++ >= hook.stop;
}

// Options of a fuzzed size in a buffer of that size (at least its size field, which every
// caller has; at most 256 bytes, more than the library reads of any options it accepts).
struct Options {
    void* buffer = nullptr;
    Text precision;
    std::unique_ptr<double[]> sigma;
    Hook hook;
    bool with_hook = false;
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { std::free(buffer); }
    const mvnmoments_options* pointer() const { return static_cast<const mvnmoments_options*>(buffer); }
};

void read_options(FuzzInput& in, Options& o, std::int64_t sigma_order) {
    const std::uint8_t kind = in.byte();
    if (kind % 8 == 7) return;  // NULL options
    mvnmoments_options options;
    mvnmoments_options_init(&options);
    constexpr std::size_t full = sizeof(mvnmoments_options);
    options.size = kind % 8 < 4 ? full
                                : pick<std::size_t>(
                                      in, {0, 1, 8, offsetof(mvnmoments_options, precision),
                                           offsetof(mvnmoments_options, precision) + 4,
                                           offsetof(mvnmoments_options, sigma), offsetof(mvnmoments_options, interrupt),
                                           offsetof(mvnmoments_options, interrupt_context), full - 1, full + 1,
                                           full + 8, 255, SIZE_MAX});
    options.threads = threads(in);
    o.precision = precision(in);
    options.precision = o.precision.get();
    if (in.byte() % 4 == 3 && sigma_order >= 0) {
        const auto count = static_cast<std::size_t>(sigma_order * sigma_order);
        o.sigma.reset(new double[count]);
        for (std::size_t k = 0; k < count; ++k) o.sigma[k] = value(in);
        options.sigma = o.sigma.get();
    }
    const std::uint8_t interrupt = in.byte();
    if (interrupt % 4 >= 2) {
        o.with_hook = true;
        o.hook.stop = interrupt % 4 == 3 ? (interrupt >> 2) % 4 : -1;
        options.interrupt = ask;
        options.interrupt_context = &o.hook;
    }
    const std::size_t bytes = options.size < sizeof options.size ? sizeof options.size
                                                                 : (options.size > 256 ? 256 : options.size);
    o.buffer = std::malloc(bytes);
    if (!o.buffer) std::abort();
    std::memcpy(o.buffer, &options, bytes < full ? bytes : full);
    for (std::size_t k = full; k < bytes; ++k) static_cast<unsigned char*>(o.buffer)[k] = in.byte();
}

// MVNMOMENTS_FUZZ_VERBOSE=1 prints every status, to see what the seeds reach.
const bool verbose = std::getenv("MVNMOMENTS_FUZZ_VERBOSE") != nullptr;

// The status and error text of a call, asked to stop by `hook` if it is set.
void check_error(mvnmoments_status status, const mvnmoments_error* error, const Hook* hook = nullptr) {
    if (verbose)
        std::fprintf(stderr, "status %d%s%s\n", static_cast<int>(status), status != MVNMOMENTS_OK && error ? ": " : "",
                     status != MVNMOMENTS_OK && error ? error->message : "");
    if (status < MVNMOMENTS_OK || status > MVNMOMENTS_COVARIANCE) broken("a status that is none of the header's");
    if (std::strcmp(mvnmoments_status_string(status), "unknown status") == 0) broken("a status without its text");
    if (status == MVNMOMENTS_INTERRUPTED && !(hook && hook->stopped())) broken("interrupted without being asked to");
    if (status == MVNMOMENTS_OK || !error) return;
    if (!std::memchr(error->identifier, 0, sizeof error->identifier) ||
        !std::memchr(error->message, 0, sizeof error->message))
        broken("an error text without its NUL");
    if (std::strncmp(error->identifier, "mvnmoments:", 11) != 0) broken("an identifier not of the library");
}

void check_accuracy(const mvnmoments_accuracy& a) {
    if (!a.method || std::strlen(a.method) == 0) broken("an accuracy without its method");
    if (a.correctly_rounded != 0 && a.correctly_rounded != 1) broken("an accuracy neither correctly rounded nor not");
}

// The warning of results (one for extents = 0, else a box of these extents) into a message
// buffer of a fuzzed size.
void check_inaccuracy(FuzzInput& in, const double* moments, const mvnmoments_accuracy* accuracies,
                      const std::int64_t* extent, int extents) {
    const std::uint8_t b = in.byte();
    const std::size_t size = b % 80;
    static const char* const asks[] = {"precision = \"exact\"", "", "'Precision', 'exact'"};
    const std::string ask = b >= 240 ? in.text(16) : asks[b % std::size(asks)];
    const std::unique_ptr<char[]> message(new char[size]);
    const int warned = mvnmoments_inaccuracy(moments, accuracies, extent, extents, ask.c_str(),
                                             size == 0 && b % 2 ? nullptr : message.get(), size);
    if (warned != 0 && warned != 1) broken("an inaccuracy that is neither 0 nor 1");
    if (size > 0 && !std::memchr(message.get(), 0, size)) broken("a warning without its NUL");
}

// What every entry point of a call takes: the name, the inputs and the options.
struct Call {
    Text name;
    int input_count = 0;
    std::vector<Array> arrays;
    std::vector<mvnmoments_array> views;
    bool null_inputs = false;
    Options options;
    bool with_error = true;
    int exponents_at = -1;  // the place of the exponents among the arrays of a function's call

    const mvnmoments_array* inputs() const { return null_inputs ? nullptr : views.data(); }
};

void read_call(FuzzInput& in, Call& call) {
    call.name = function_name(in);
    const std::uint8_t counts = in.byte();
    call.input_count = counts < 224 ? counts % 4 : pick(in, {-1, 4, most_arrays, std::numeric_limits<int>::min()});
    call.null_inputs = counts % 31 == 30;
    // Where the row of the name has its exponents and its matrices A (for the size of the
    // options' covariance, n·n for n the order of A).
    int exponents_at = -1, matrices_at = -1;
    mvnmoments_function_info info{};
    info.size = sizeof info;
    if (call.name.get() && mvnmoments_function_query(call.name.get(), &info, nullptr) == MVNMOMENTS_OK) {
        exponents_at = call.exponents_at = info.input_count - 1;
        for (int k = 0; k < info.input_count; ++k)
            if (std::strcmp(info.inputs[k], "A") == 0) matrices_at = k;
    }
    const int arrays = call.input_count < 0 ? 0 : (call.input_count > most_arrays ? most_arrays : call.input_count);
    for (int k = 0; k < arrays; ++k) call.arrays.push_back(array(in, k == exponents_at));
    for (const Array& a : call.arrays) call.views.push_back(a.view);
    if (call.views.empty()) call.views.push_back({});  // an input pointer for count 0, never read
    std::int64_t order = -1;
    if (matrices_at >= 0 && matrices_at < arrays) {
        const std::int64_t n = call.arrays[static_cast<std::size_t>(matrices_at)].view.extent[0];
        if (n >= 0 && n <= largest_extent) order = n;
    }
    read_options(in, call.options, order);
    call.with_error = in.byte() % 8 != 7;
}

// An accuracy of this header's size, an older one's (without correctly_rounded), none or a
// newer one's.
mvnmoments_accuracy sized_accuracy(FuzzInput& in) {
    mvnmoments_accuracy accuracy;
    mvnmoments_accuracy_init(&accuracy);
    accuracy.size = pick<std::size_t>(in, {sizeof accuracy, offsetof(mvnmoments_accuracy, correctly_rounded), 0,
                                           sizeof accuracy + 8});
    return accuracy;
}
bool size_taken(const mvnmoments_accuracy& accuracy) {
    return accuracy.size > 0 && accuracy.size <= sizeof accuracy;
}

void moment(FuzzInput& in, const Call& call) {
    const std::uint8_t outputs = in.byte();
    double m = 0;
    mvnmoments_accuracy accuracy = sized_accuracy(in);
    mvnmoments_error error;
    const mvnmoments_status status = mvnmoments_moment(
        call.name.get(), call.inputs(), call.input_count, call.options.pointer(), outputs % 8 == 7 ? nullptr : &m,
        outputs % 2 ? &accuracy : nullptr, call.with_error ? &error : nullptr);
    check_error(status, call.with_error ? &error : nullptr, &call.options.hook);
    if (status == MVNMOMENTS_OK && outputs % 2 && !size_taken(accuracy)) broken("an accuracy of a refused size taken");
    if (status == MVNMOMENTS_OK && outputs % 2) {
        check_accuracy(accuracy);
        check_inaccuracy(in, &m, &accuracy, nullptr, 0);
    }
}

void box(FuzzInput& in, const Call& call) {
    const std::uint8_t mode = in.byte();
    mvnmoments_error error;
    mvnmoments_error* e = call.with_error ? &error : nullptr;
    std::size_t count = 0;
    std::size_t length = 0;
    std::int64_t shape[MVNMOMENTS_MAX_BOX_EXTENTS + 1];
    std::size_t shape_extents = SIZE_MAX;
    if (mode % 4 == 1 || mode % 4 == 2) {
        // Asked with length 0 first, then with a buffer of the count (or one moment short).
        const mvnmoments_status status = mvnmoments_moment_box(call.name.get(), call.inputs(), call.input_count,
                                                               call.options.pointer(), nullptr, 0, nullptr, &count, e);
        check_error(status, e, &call.options.hook);
        if (count > 4096) broken("a box larger than its exponents allow");
        length = mode % 4 == 1 || count == 0 ? count : count - 1;
    } else if (mode % 4 == 3) {
        length = in.byte();
    } else {
        // The shape, into room for every extent a box may have (or one fewer), then a buffer
        // of its count.
        const std::size_t room = MVNMOMENTS_MAX_BOX_EXTENTS - (mode & 0x40 ? 1 : 0);
        shape[room] = -7;
        const mvnmoments_status status =
            mvnmoments_moment_box_shape(call.name.get(), call.inputs(), call.input_count, call.options.pointer(), shape,
                                        room, &shape_extents, &count, e);
        check_error(status, e, &call.options.hook);
        if (shape[room] != -7) broken("a shape written past its buffer");
        if (status != MVNMOMENTS_OK && status != MVNMOMENTS_SIZE && (count != 0 || shape_extents != 0))
            broken("a refused shape with counts");
        if (status != MVNMOMENTS_OK) shape_extents = SIZE_MAX;
        if (count > 4096) broken("a box larger than its exponents allow");
        length = count;
    }
    const std::unique_ptr<double[]> moments(new double[length]);
    const std::unique_ptr<mvnmoments_accuracy[]> accuracies(new mvnmoments_accuracy[length > 0 ? length : 1]);
    mvnmoments_accuracy_init(&accuracies[0]);
    const bool with_accuracies = mode & 4, with_count = !(mode & 8), null_moments = (mode & 0x30) == 0x30;
    count = SIZE_MAX;
    const mvnmoments_status status = mvnmoments_moment_box(
        call.name.get(), call.inputs(), call.input_count, call.options.pointer(),
        null_moments ? nullptr : moments.get(), length, with_accuracies ? accuracies.get() : nullptr,
        with_count ? &count : nullptr, e);
    check_error(status, e, &call.options.hook);
    if (with_count && count == SIZE_MAX) broken("a box whose count was not set");
    if (status != MVNMOMENTS_OK || !with_count) return;
    if (count > length) broken("a box larger than its buffer");
    // The box's extents s_k + 1, s_k the nearest integers of the exponents, halves away from 0.
    const mvnmoments_array& s = call.views[static_cast<std::size_t>(call.exponents_at)];
    std::vector<std::int64_t> extents;
    std::size_t entries = 1;
    for (std::int64_t k = 0; k < s.elements; ++k) {
        extents.push_back(static_cast<std::int64_t>(std::round(s.data[k])) + 1);
        entries *= static_cast<std::size_t>(extents.back());
    }
    if (entries != count) broken("a box whose count is not the product of its extents");
    if (shape_extents != SIZE_MAX &&
        (shape_extents != extents.size() || !std::equal(extents.begin(), extents.end(), shape)))
        broken("a box whose shape is not its rounded exponents plus 1");
    if (!with_accuracies) return;
    for (std::size_t k = 0; k < count; ++k) check_accuracy(accuracies[k]);
    check_inaccuracy(in, moments.get(), accuracies.get(), extents.data(), static_cast<int>(extents.size()));
}

std::int64_t block(FuzzInput& in, std::int64_t blocks) {
    const std::uint8_t b = in.byte();
    if (b < 240) return static_cast<std::int64_t>(b % 8) - 2 + (b & 8 ? blocks : 0);
    return pick<std::int64_t>(in, {INT64_MIN, INT64_MAX, -1, blocks + 1, blocks / 2});
}

void problem(FuzzInput& in, const Call& call) {
    const std::uint8_t mode = in.byte();
    mvnmoments_error error;
    mvnmoments_error* e = call.with_error ? &error : nullptr;
    mvnmoments_problem* p = nullptr;
    mvnmoments_status status = mvnmoments_problem_create(call.name.get(), call.inputs(), call.input_count,
                                                         call.options.pointer(), mode % 16 == 15 ? nullptr : &p, e);
    check_error(status, e);
    if (status == MVNMOMENTS_OK && !p) broken("no problem after MVNMOMENTS_OK");
    mvnmoments_schedule schedule;
    mvnmoments_schedule_init(&schedule);
    status = mvnmoments_problem_schedule(p, mode % 16 == 14 ? nullptr : &schedule, e);
    check_error(status, e);
    double m = 0;
    mvnmoments_accuracy accuracy = sized_accuracy(in);
    Options options;
    read_options(in, options, -1);
    status = mvnmoments_evaluate(p, options.pointer(), &m, &accuracy, e);
    check_error(status, e, &options.hook);
    if (status == MVNMOMENTS_OK && !size_taken(accuracy)) broken("an accuracy of a refused size taken");
    if (status == MVNMOMENTS_OK) check_accuracy(accuracy);

    // Blocks evaluated apart, then combined: in one or two pieces, or with a changed byte.
    const std::int64_t blocks = schedule.block_count, first = block(in, blocks), middle = block(in, blocks),
                       last = block(in, blocks);
    const int k = threads(in);
    unsigned char* bytes[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    status = mvnmoments_evaluate_blocks(p, first, middle, k, &bytes[0], &sizes[0], e);
    check_error(status, e);
    status = mvnmoments_evaluate_blocks(p, middle, last, k, mode % 16 == 13 ? nullptr : &bytes[1], &sizes[1], e);
    check_error(status, e);
    const std::uint8_t change = in.byte();
    const std::size_t at = in.raw<std::uint16_t>();
    if (change != 0 && bytes[0] && sizes[0] > 0) bytes[0][at % sizes[0]] ^= change;
    const std::size_t count = in.byte() % 3;
    const unsigned char* const pieces[2] = {bytes[0], bytes[1]};
    status = mvnmoments_combine(p, mode % 16 == 12 ? nullptr : pieces, sizes, count, &m, &accuracy, e);
    check_error(status, e);
    mvnmoments_bytes_free(bytes[0]);
    mvnmoments_bytes_free(bytes[1]);
    mvnmoments_problem_free(p);
}

// What a function takes, into info of a fuzzed size (a buffer of that size, at most a little
// more than the library's own), and the names and texts by fuzzed indexes.
void query(FuzzInput& in, const Call& call) {
    constexpr std::size_t full = sizeof(mvnmoments_function_info);
    const std::size_t size = pick<std::size_t>(in, {full, 0, 1, 8, 16, full - 1, full + 8, SIZE_MAX});
    const std::size_t bytes = size < sizeof size ? sizeof size : (size > full + 64 ? full + 64 : size);
    void* buffer = std::malloc(bytes);
    if (!buffer) std::abort();
    std::memcpy(buffer, &size, sizeof size);
    mvnmoments_error error;
    const mvnmoments_status status = mvnmoments_function_query(call.name.get(),
                                                               static_cast<mvnmoments_function_info*>(buffer), &error);
    check_error(status, &error);
    std::free(buffer);
    const int index = in.raw<int>();
    if (const char* name = mvnmoments_function_name(index); name && std::strlen(name) == 0) broken("an empty name");
    // The statuses the C++ enumeration can hold (its values' bits): the header's and a few
    // that are none.
    if (std::strlen(mvnmoments_status_string(static_cast<mvnmoments_status>(index & 15))) == 0)
        broken("an empty status text");
}

// The warning of results of the caller's own: a box of up to 3 extents of up to 4 (at least
// one result), its moments and accuracies any values.
void inaccuracy(FuzzInput& in) {
    const int extents = in.byte() % 4;
    std::vector<std::int64_t> extent;
    std::size_t entries = 1;
    for (int k = 0; k < extents; ++k) {
        extent.push_back(in.byte() % 5);
        entries *= static_cast<std::size_t>(extent.back());
    }
    const std::size_t held = entries > 0 ? entries : 1;
    std::vector<double> moments(held);
    std::vector<mvnmoments_accuracy> accuracies(held);
    for (std::size_t k = 0; k < held; ++k) {
        moments[k] = value(in);
        accuracies[k] = {sizeof(mvnmoments_accuracy), value(in), value(in),
                         pick<const char*>(in, {"double", "quad", "exact"}), 0};
    }
    check_inaccuracy(in, moments.data(), accuracies.data(), extents == 0 ? nullptr : extent.data(), extents);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t entry = in.byte();
    if (entry % 5 == 4) {
        inaccuracy(in);
        return 0;
    }
    Call call;
    read_call(in, call);
    switch (entry % 5) {
        case 0: moment(in, call); break;
        case 1: box(in, call); break;
        case 2: problem(in, call); break;
        case 3: query(in, call); break;
    }
    return 0;
}
