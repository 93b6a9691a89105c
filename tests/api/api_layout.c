/* Layouts of the public records: sizeof and offsetof of every record of the
 * public C headers, pinned. Compiled as C99 (api_layout_c) and as C++
 * (api_layout_cxx, through api_layout.cpp) so that both languages agree.
 *
 * One line per fact. A new public record adds one RECORD_SIZE line and one
 * MEMBER_OFFSET line per member to main(). The numbers are those of the
 * 64-bit Linux target the library is built for. */
#include <stddef.h>
#include <stdio.h>

#include <zorvqrx/zorvqrx.h>

static int g_failures = 0;
static int g_checks = 0;

static void expect(const char* what, size_t actual, size_t expected)
{
    ++g_checks;
    if (actual != expected) {
        printf("FAIL: %s is %lu, expected %lu\n", what, (unsigned long)actual, (unsigned long)expected);
        ++g_failures;
    } else {
        printf("ok:   %s == %lu\n", what, (unsigned long)expected);
    }
}

#define RECORD_SIZE(type, size) expect("sizeof(" #type ")", sizeof(type), (size))
#define MEMBER_OFFSET(type, member, offset) \
    expect("offsetof(" #type ", " #member ")", offsetof(type, member), (offset))
/* Compiles only when both names are one type: a pointer to one converts to a
 * pointer to the other without a cast, in C and in C++. */
#define SAME_TYPE(a, b)                    \
    do {                                   \
        a same_type_probe_;                \
        b* same_type_ = &same_type_probe_; \
        (void)same_type_;                  \
    } while (0)

int main(void)
{
    /* zorvqrx_bin.h: packed */
    RECORD_SIZE(_BIN, 12);
    MEMBER_OFFSET(_BIN, size, 0);
    MEMBER_OFFSET(_BIN, data, 4);

}
