// QRX identity, command-record and per-channel setter exports
// (zorvqrx_command.h, zorvqrx_channel.h): thin wrappers around
// TIdentityExports, TCommandExports and TChannelSetterExports.
#include "CQRXCommand.h"
#include "CQRXUserInfo.h"
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TChannelSetterExports.h"
#include "core/services/TCommandExports.h"
#include "core/services/TIdentityExports.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_command.h"

namespace {

using Id = TIdentityExports<QRXGeneration, CQRXUserInfo>;
using Cmd = TCommandExports<CQRXCommand>;
using Setters = TChannelSetterExports<QRXChannelExportsModel>;

}  // namespace

// The wrappers that pass __func__ hand the shared template the exported name, here
// "QRX_SetCookie", so one implementation can tell its callers apart. Renaming such an export
// changes that text too.
uint32_t QRX_SetCookie(const wchar_t* cookies) { return Id::SetCookie(cookies, __func__); }
void QRX_ClearCookie(void) { Id::ClearCookie(__func__); }
void QRX_SetAuthW(const wchar_t* cookies) { Id::SetAuthW(cookies, __func__); }
void QRX_SetAuthA(const char* cookies) { Id::SetAuthA(cookies, __func__); }
void QRX_ResetAuth(void) { Id::ResetAuth(); }
// Both signed-cookie exports run the same helper and differ only in the cookie name: VAUTH here,
// BRENN_AUTH in the next one. The two texts are passed in the order given.
void QRX_SetVAuth(const char* a, const char* b) { Id::SetSignedCookie(L"VAUTH", a, b, __func__); }
void QRX_SetBrennAuth(const char* a, const char* b) { Id::SetSignedCookie(L"BRENN_AUTH", a, b, __func__); }
void QRX_SetCastToken(const char* token) { Id::SetCastToken(token); }
// The four leading pointers are unnamed and never read, so only entryPwd and info affect the
// result. They keep the argument positions that C callers compile against.
uint32_t QRX_MakeAuthData(const void*, const void*, const void*, const void*, const char* entryPwd,
                          _CHANNEL_INFO* info)
{
    return Id::MakeAuthData(entryPwd, info);
}
void QRX_FreeAuthData(_CHANNEL_INFO* info) { Id::FreeAuthData(info); }
uint32_t QRX_SetUserInfo(const wchar_t* id, const wchar_t* number, const wchar_t* nickname)
{
    return Id::SetUserInfo(id, number, nickname);
}
void QRX_SetDefaultZorvID(const wchar_t* id) { Id::SetDefaultZorvID(id); }
// Hands back the pointer from TIdentityExports without making a copy, so this layer adds nothing
// to how long the text stays valid. The nickname getter does the same.
const wchar_t* QRX_GetDefaultZorvID(void) { return Id::GetDefaultZorvID(); }
void QRX_SetDefaultNickname(const wchar_t* nickname) { Id::SetDefaultNickname(nickname); }
const wchar_t* QRX_GetDefaultNickname(void) { return Id::GetDefaultNickname(); }

// Set and Update take the same text and record and differ only in the TCommandExports member they
// reach. The status goes back to the caller unchanged.
uint32_t QRX_SetCommand(const char* text, _QRX_COMMAND* cmd) { return Cmd::Set(text, cmd); }
uint32_t QRX_UpdateCommand(const char* text, _QRX_COMMAND* cmd) { return Cmd::Update(text, cmd); }
uint32_t QRX_GetCommand(const _QRX_COMMAND* cmd, char* buf, uint32_t size) { return Cmd::Get(cmd, buf, size); }
uint32_t QRX_ResetCommand(_QRX_COMMAND* cmd) { return Cmd::Reset(cmd); }

// The three setters return nothing, so a caller gets no status back for the handle it passed.
void QRX_SetCBParam(void* handle, void* param) { Setters::SetCBParam(handle, param); }
void QRX_SetCurrentUserNum(void* handle, int count) { Setters::SetCurrentUserNum(handle, count); }
void QRX_AddBufferingInfo(void* handle, int value) { Setters::AddBufferingInfo(handle, value); }
