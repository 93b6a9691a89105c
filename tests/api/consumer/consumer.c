/* A program outside the project that uses the installed library: built once
 * with pkg-config and once with find_package(ZorvQRX) by install_test.sh. */
#include <stdint.h>
#include <stdio.h>

#include <zorvqrx/zorvqrx.h>

static int g_failures = 0;

/* A mismatch is counted, not fatal, so one run reports all the failed checks and main turns the
   count into the exit status. */
static void expect(const char* what, long actual, long expected)
{
    if (actual != expected) {
        printf("FAIL: %s is %ld, expected %ld\n", what, actual, expected);
        ++g_failures;
    } else {
        printf("ok:   %s == %ld\n", what, expected);
    }
}

int main(void)
{
    expect("QRX_GetSysParam(19)", QRX_GetSysParam(19), 16);
    expect("QRX_GetRedirServerDefaultPort()", (long)QRX_GetRedirServerDefaultPort(), 3300);
    _BIN bin = {0, NULL};
    /* The fill value is wider than a byte and only its low eight bits are expected to land: 0x1AB
       gives 0xAB, checked at index 4, the last of the 5 bytes. */
    expect("BINAlloc(&bin, 5, 0x1AB)", BINAlloc(&bin, 5, 0x1AB), 0);
    expect("bin.size", (long)bin.size, 5);
    /* A null buffer yields -1, which fails the check instead of crashing. */
    expect("bin.data[4]", bin.data != NULL ? bin.data[4] : -1, 0xAB);
    expect("BINReset(&bin)", BINReset(&bin), 0);
    expect("bin.size after BINReset", (long)bin.size, 0);
    {
        const uint64_t net = ZVBS_hton64(UINT64_C(0x0102030405060708));
        /* Reading the bytes as they lie in memory gives 1 first and 8 last whatever the byte order
           of the host. */
        const unsigned char* bytes = (const unsigned char*)&net;
        expect("first byte of ZVBS_hton64(0x0102030405060708)", bytes[0], 1);
        expect("last byte of ZVBS_hton64(0x0102030405060708)", bytes[7], 8);
    }
    return g_failures == 0 ? 0 : 1;
}
