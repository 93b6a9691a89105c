// The ZVP generation's text utilities and MD5 call (declared in the public
// headers zorvqrx.hpp and zorvqrx_text.h): the QRX ones under the ZVP
// prefix, the work being CTextCodec's.
#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_text.h"

#include "core/services/CTextCodec.h"

// Written only by the user information, under its lock (CZVPUserInfo).
CStdStrW g_zvp_defaultZorvID;
CStdStrW g_zvp_defaultNickname;

uint32_t ZVP_ConvertToUTF8(const CStdStrW* in, CStdStrA* out) { return CTextCodec::ConvertToUTF8(in, out); }
uint32_t ZVP_ConvertFromUTF8(const CStdStrA* in, CStdStrW* out) { return CTextCodec::ConvertFromUTF8(in, out); }
uint32_t ZVP_URLEncode(CStdStrW* text, CStdStrW* out) { return CTextCodec::URLEncode(text, out); }
uint32_t ZVP_URLDecode(CStdStrW* text, CStdStrW* out) { return CTextCodec::URLDecode(text, out); }
uint32_t ZVP_URLEncodeA(const CStdStrA* in, CStdStrA* out) { return CTextCodec::URLEncodeA(in, out); }
uint32_t ZVP_URLDecodeA(const CStdStrA* in, CStdStrA* out) { return CTextCodec::URLDecodeA(in, out); }
uint32_t ZVP_EncodeString(const CStdStrW* in, CStdStrA* out) { return CTextCodec::EncodeString(in, out); }
uint32_t ZVP_DecodeString(const CStdStrA* in, CStdStrW* out) { return CTextCodec::DecodeString(in, out); }

uint32_t ZVP_MakeMD5(const unsigned char* data, uint32_t length, char* out, uint32_t outSize)
{
    return CTextCodec::MakeMD5(data, length, out, outSize);
}
