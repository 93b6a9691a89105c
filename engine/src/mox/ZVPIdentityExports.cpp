// ZVP identity, command-record and per-channel setter exports
// (zorvqrx_command.h, zorvqrx_channel.h): thin wrappers around
// TIdentityExports, TCommandExports and TChannelSetterExports. No cast token
// and no command update; ZVP_SetVAuth_Org is another name of ZVP_SetVAuth.
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TChannelSetterExports.h"
#include "core/services/TCommandExports.h"
#include "core/services/TIdentityExports.h"
#include "mox/CZVPCommand.h"
#include "mox/CZVPUserInfo.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_command.h"

namespace {

using Id = TIdentityExports<ZVPGeneration, CZVPUserInfo>;
using Cmd = TCommandExports<CZVPCommand>;
using Setters = TChannelSetterExports<ZVPChannelExportsModel>;

}  // namespace

// __func__ has to be taken here, in the export: inside the shared template it would give the
// template method's name instead of the one the caller used.
uint32_t ZVP_SetCookie(const wchar_t* cookies) { return Id::SetCookie(cookies, __func__); }
void ZVP_ClearCookie(void) { Id::ClearCookie(__func__); }
void ZVP_SetAuthW(const wchar_t* cookies) { Id::SetAuthW(cookies, __func__); }
void ZVP_SetAuthA(const char* cookies) { Id::SetAuthA(cookies, __func__); }
void ZVP_ResetAuth(void) { Id::ResetAuth(); }
// The signed cookies share one path, SetSignedCookie, and differ only in the cookie name given to
// it; a and b go through in the caller's order.
void ZVP_SetVAuth(const char* a, const char* b) { Id::SetSignedCookie(L"VAUTH", a, b, __func__); }
void ZVP_SetVAuth_Org(const char* a, const char* b) { Id::SetSignedCookie(L"VAUTH", a, b, __func__); }
void ZVP_SetBrennAuth(const char* a, const char* b) { Id::SetSignedCookie(L"BRENN_AUTH", a, b, __func__); }
// The four leading pointers are unnamed and ignored, so their values have no effect. Only the
// entry password and the record reach the shared code.
uint32_t ZVP_MakeAuthData(const void*, const void*, const void*, const void*, const char* entryPwd,
                          _CHANNEL_INFO* info)
{
    return Id::MakeAuthData(entryPwd, info);
}
void ZVP_FreeAuthData(_CHANNEL_INFO* info) { Id::FreeAuthData(info); }
uint32_t ZVP_SetUserInfo(const wchar_t* id, const wchar_t* number, const wchar_t* nickname)
{
    return Id::SetUserInfo(id, number, nickname);
}
// Goes through Id instead of assigning g_zvp_defaultZorvID directly, because that text may be
// written only by the user information, under its lock. The nickname setter follows the same rule.
void ZVP_SetDefaultZorvID(const wchar_t* id) { Id::SetDefaultZorvID(id); }
const wchar_t* ZVP_GetDefaultZorvID(void) { return Id::GetDefaultZorvID(); }
void ZVP_SetDefaultNickname(const wchar_t* nickname) { Id::SetDefaultNickname(nickname); }
const wchar_t* ZVP_GetDefaultNickname(void) { return Id::GetDefaultNickname(); }

// The three command calls work on a record the caller supplies and take no channel handle.
uint32_t ZVP_SetCommand(const char* text, _ZVP_COMMAND* cmd) { return Cmd::Set(text, cmd); }
uint32_t ZVP_GetCommand(const _ZVP_COMMAND* cmd, char* buf, uint32_t size) { return Cmd::Get(cmd, buf, size); }
uint32_t ZVP_ResetCommand(_ZVP_COMMAND* cmd) { return Cmd::Reset(cmd); }

// These setters return nothing, so a caller gets no sign of whether the handle was accepted.
void ZVP_SetCBParam(void* handle, void* param) { Setters::SetCBParam(handle, param); }
void ZVP_SetCurrentUserNum(void* handle, int count) { Setters::SetCurrentUserNum(handle, count); }
void ZVP_AddBufferingInfo(void* handle, int value) { Setters::AddBufferingInfo(handle, value); }
