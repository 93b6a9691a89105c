// ZorvQRX public C++ interface: everything of zorvqrx.h, and the text
// utilities and status-log calls that take the library's string class
// (CStdStr.h, installed next to this header). These functions have C++ linkage; the unprefixed names
// are the QRX generation's, the ZVP_ names the same functions under the ZVP
// prefix.
//
// UTF-8 here is the form that peers and servers read, not the string class's
// FromUTF8W/ToUTF8: one to three bytes per character, U+FFFF and above
// written as "?"; when reading, any byte that cannot lead a sequence of one
// to three bytes, and a sequence cut off by the end of the text, read as "?"
// (the cut-off one ends the text). Continuation bytes are not checked.
//
// Percent-encoding keeps A-Z a-z 0-9 ! ( ) * - . _ and writes every other
// byte as "%" and two lower-case hexadecimal digits (up to the first NUL);
// decoding turns "+" into a blank and "%xx" into its byte.
//
// Each text utility returns 0; 0xE0000001 when a required argument is null;
// 0xFFFFFFFF when the working buffer cannot be had (inputs of 357913941
// bytes or more).
#ifndef ZORVQRX_HPP
#define ZORVQRX_HPP

#include <stdint.h>

#include "zorvqrx.h"
#include "CStdStr.h"

// out = in as UTF-8.
ZORVQRX_API uint32_t ConvertToUTF8(const CStdStrW* in, CStdStrA* out);
// out = in decoded from UTF-8.
ZORVQRX_API uint32_t ConvertFromUTF8(const CStdStrA* in, CStdStrW* out);
// The text narrowed (one character to one byte), percent-encoded or decoded,
// and widened into out, or back into text when out is null. A text with a
// character above U+00FF is refused (0xE0000001, nothing written): for UTF-8
// use EncodeString and DecodeString.
ZORVQRX_API uint32_t URLEncode(CStdStrW* text, CStdStrW* out);
ZORVQRX_API uint32_t URLDecode(CStdStrW* text, CStdStrW* out);
// out = in percent-encoded or decoded; in and out may be the same string.
ZORVQRX_API uint32_t URLEncodeA(const CStdStrA* in, CStdStrA* out);
ZORVQRX_API uint32_t URLDecodeA(const CStdStrA* in, CStdStrA* out);
// out = in as UTF-8, then percent-encoded.
ZORVQRX_API uint32_t EncodeString(const CStdStrW* in, CStdStrA* out);
// out = in percent-decoded, then decoded from UTF-8.
ZORVQRX_API uint32_t DecodeString(const CStdStrA* in, CStdStrW* out);

ZORVQRX_API uint32_t ZVP_ConvertToUTF8(const CStdStrW* in, CStdStrA* out);
ZORVQRX_API uint32_t ZVP_ConvertFromUTF8(const CStdStrA* in, CStdStrW* out);
ZORVQRX_API uint32_t ZVP_URLEncode(CStdStrW* text, CStdStrW* out);
ZORVQRX_API uint32_t ZVP_URLDecode(CStdStrW* text, CStdStrW* out);
ZORVQRX_API uint32_t ZVP_URLEncodeA(const CStdStrA* in, CStdStrA* out);
ZORVQRX_API uint32_t ZVP_URLDecodeA(const CStdStrA* in, CStdStrA* out);
ZORVQRX_API uint32_t ZVP_EncodeString(const CStdStrW* in, CStdStrA* out);
ZORVQRX_API uint32_t ZVP_DecodeString(const CStdStrA* in, CStdStrW* out);

// One HTTP status-log line (the query text, without "?"), queued for the
// generation's log sender (see zorvqrx_network.h). SendHttpLog sends only
// while the service's send-status value is on; SendHttpLogEx with force
// non-zero sends regardless. 0, or the error number of a failed start of the
// sender's thread.
ZORVQRX_API void SendHttpLog(const CStdStr<wchar_t>& query);
ZORVQRX_API int SendHttpLogEx(CStdStr<wchar_t> query, int force);
ZORVQRX_API void zvp_SendHttpLog(const CStdStr<wchar_t>& query);
ZORVQRX_API int zvp_SendHttpLogEx(CStdStr<wchar_t> query, int force);

// The default user id and nickname (zorvqrx_command.h): the values the last
// QRX_SetDefaultZorvID, QRX_SetDefaultNickname (and the ZVP_ twins) stored,
// empty until then. Read them; change them through those setters, which
// the engine's user information follows (a direct write reaches only the
// text).
ZORVQRX_API extern CStdStrW g_defaultZorvID;
ZORVQRX_API extern CStdStrW g_defaultNickname;
ZORVQRX_API extern CStdStrW g_zvp_defaultZorvID;
ZORVQRX_API extern CStdStrW g_zvp_defaultNickname;

#endif  // ZORVQRX_HPP
