/*
 * Prints runs of typed C++ values through the console writer and ends the process, with a report
 * when something failed. Failed assertions, refused cell accesses, escaped exceptions and stray
 * throw codes all go to quit, which prints a Report and hands over to end_process; most of them
 * first put their details on standard error. A fatal signal keeps off that path: it builds the
 * same Report on its own stack, writes it with one system call and exits at once. Both paths give
 * the terminal back before the report appears.
 */
#include "runtime/fatal.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string_view>

#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/virtual_memory.h"
#include "runtime/base.h"
#include "runtime/cell.h"
#include "runtime/console_output.h"
#include "runtime/memory.h"
#include "runtime/print_hooks.h"
#include "runtime/throw.h"

#if OKA_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace oka {

namespace sys {

namespace {

// The kind tells which union member was set, so each case reads that member and no other.
void prin_item(const PrintItem& item) {
    switch (item.kind) {
    case PrintItem::Kind::Logic: prin_cstring(item.logic ? "true" : "false"); break;
    case PrintItem::Kind::Integer: console::prin_int(item.integer); break;
    case PrintItem::Kind::Byte: prin_char(item.byte); break;
    case PrintItem::Kind::Float32: console::prin_float32(item.float32); break;
    case PrintItem::Kind::Float64: console::prin_float64(item.float64); break;
    case PrintItem::Kind::String: prin_cstring(item.string); break;
    case PrintItem::Kind::Address: console::prin_hex8(item.code_address); break;
    }
}

// Only a byte or C text can end in a blank.
bool ends_in_blank(const PrintItem& item) {
    std::string_view text;
    if (item.kind == PrintItem::Kind::Byte) text = {&item.byte, 1};
    if (item.kind == PrintItem::Kind::String) text = item.string;
    // The emptiness test must come first, as back() on an empty view is undefined. Numbers, truth
    // values and addresses leave the view empty and so count as not ending in a blank.
    return !text.empty() && std::string_view(" \n\r\t").find(text.back()) != std::string_view::npos;
}

// The space is decided when the next item arrives, by looking back at the one before, so none
// trails the last item. Spaced, the items "a", 1, "b\n", 2 print as "a 1 b", a line feed, then "2"
// with no space before it.
void prin_all(std::initializer_list<PrintItem> items, bool spaced) {
    const PrintItem* previous = nullptr;
    for (const PrintItem& item : items) {
        if (spaced && previous && !ends_in_blank(*previous)) prin_char(' ');
        prin_item(item);
        previous = &item;
    }
}

constexpr char kUnknownErrorMessage[] = "unknown error code!";

// The cases are generated from the catalogue, so a number listed twice there does not compile. A
// number it lacks leaves the switch and gets the fallback text.
const char* runtime_error_message(int number) {
    switch (number) {
#define OKA_FATAL(n, message) \
    case n:                   \
        return message;
#include "runtime/fatal_errors.def"
#undef OKA_FATAL
    }
    return kUnknownErrorMessage;
}

// Each catalogue entry expands to a comma and its size, so the list holds the fallback and every
// message. A longer message added to the catalogue widens the report buffer by itself.
constexpr size_t kLongestMessage = std::max({sizeof(kUnknownErrorMessage)
#define OKA_FATAL(n, message) , sizeof(message)
#include "runtime/fatal_errors.def"
#undef OKA_FATAL
});

// The runtime error report, composed without allocating or locking so that the fatal-signal handler
// can build it as well as quit.
class Report {
public:
    // Appends piece by piece at end_ with no bounds check: kRoom is what guarantees the space.
    // std::to_chars writes straight into the buffer, without locale or allocation.
    Report(int number, uint32_t address) {
        put("\n*** Runtime Error ");
        end_ = std::to_chars(end_, std::end(text_), number).ptr;
        put(": ");
        put(runtime_error_message(number));
        put("\n*** at: ");
        // Takes the address four bits at a time from the top, always eight digits: 0x1A2B comes
        // out as 00001A2B.
        for (int shift = 28; shift >= 0; shift -= 4) *end_++ = "0123456789ABCDEF"[address >> shift & 0xF];
        put("h\n");
        *end_ = '\0';
    }

    const char* text() const { return text_; }
    size_t length() const { return size_t(end_ - text_); }

private:
    void put(const char* s) {
        while (*s) *end_++ = *s++;
    }

    // Room for the worst case: the longest int, the longest message and eight address digits. Each
    // sizeof also counts a terminating NUL, of which the text needs only one. A change to the
    // wording in the constructor must be made here too.
    static constexpr size_t kRoom =
        sizeof("\n*** Runtime Error -2147483648: ") + kLongestMessage + sizeof("\n*** at: 00000000h\n");
    char text_[kRoom];
    char* end_ = text_;
};

constexpr int kEscapedException = 99;

// What the exception says of itself, valid while `e` holds it.
const char* exception_text(const std::exception_ptr& e) {
    if (!e) return "terminate called with no exception";
    try {
        // Rethrowing is how the type held by an exception_ptr can be examined. The pointer must
        // not be null here, hence the test above.
        std::rethrow_exception(e);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return "an exception of no standard type";
    }
}

[[noreturn]] void report_exception(uint32_t address) {
    // Held in a local until the line is printed, because the text from exception_text belongs to
    // the exception.
    std::exception_ptr e = std::current_exception();
    std::fprintf(stderr, "C++ exception: %s\n", exception_text(e));
    quit(kEscapedException, address);
}

}  // namespace

void prin_items_with(std::initializer_list<PrintItem> items, bool spaced) {
    io::PrintScope scope;
    prin_all(items, spaced);
}

void prin_items(std::initializer_list<PrintItem> items) { prin_items_with(items, false); }

void print_items(std::initializer_list<PrintItem> items) {
    // Opens its own scope rather than calling prin_items, so that the line feed falls within the
    // same scope as the items.
    io::PrintScope scope;
    prin_all(items, false);
    prin_char('\n');
}

void prin_char(char byte) {
    const char text[] = {byte, '\0'};
    prin_cstring(text);
}

void quit(int status, uint32_t address) {
    // A report is written where the user will see it: not on a view's alternate screen, not raw.
    if (status != 0) {
        platform::give_back_terminal();
        // The Report is a temporary that lives to the end of this statement, so the text pointer
        // stays valid for the whole print.
        prin_items({Report(status, address).text()});
    }
    end_process(status);
}

void end_process(int status) {
    platform::give_back_terminal();
    // Flushes every C output stream; the _exit below would drop what they still hold.
    std::fflush(nullptr);
    // A failure still passes the exit handlers: a test driver's shows there what the process wrote.
    if (status != 0) std::exit(status);
#if OKA_ADDRESS_SANITIZER
    __lsan_do_leak_check();  // the check that exit would have run
#endif
    _exit(status);
}

void top_handler(uint32_t code) {
    if (code == kThrowQuit) quit(0, 0);
    // The place of the throw is no longer known here, so the report gives this function's own
    // address.
    quit(95, platform::code_offset(uintptr_t(&top_handler)));
}

// The macro is expanded here, not in report_exception, so that the address is the one this
// function returns to.
void on_escaped_exception() { report_exception(OKA_CALLER_ADDRESS()); }

void on_terminate() { report_exception(OKA_CALLER_ADDRESS()); }

void on_fatal_signal(int number, uint32_t address) {
    // The report is complete in a stack buffer before anything else is touched, so the write needs
    // no further work.
    Report report(number, address);
    platform::give_back_terminal();
    // One write, no locks: the heap or a stdio stream may be what just broke. A failed write changes nothing.
    [[maybe_unused]] ssize_t written = ::write(1, report.text(), report.length());
    // Skips exit handlers and stdio flushing, which could hang or fault again after the signal;
    // buffered output is lost.
    _exit(number);
}

}  // namespace sys

void assertion_failed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expression);
    sys::quit(98, OKA_CALLER_ADDRESS());
}

namespace payload {

// Indexed by the Field value, so the entries must stand in the order of that enumeration.
constexpr const char* kFieldNames[] = {
#define OKA_FIELD(name, word, type) #name,
#include "runtime/type_layouts.def"
};

void field_refused(Field field, uint8_t type, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: a cell of type %u has no payload field %s\n", file, line, type,
                 kFieldNames[uint8_t(field)]);
    sys::quit(98, OKA_CALLER_ADDRESS());
}

void content_refused(uint8_t type, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: a cell of type %u names nodes: its content is not its payload words\n", file, line,
                 type);
    sys::quit(98, OKA_CALLER_ADDRESS());
}

}  // namespace payload

}  // namespace oka
