/*
 * Resets the settings to fixed ports, an empty deploy text and cleared flags.
 */
#include "CLocalSetting.h"

#include <cwchar>

void CLocalSetting::Init()
{
    a_port = 7283;
    s_port = 7488;
    r_port = 9182;
    v_port = 7490;
    wmemset(deploy, L'\0', kDeployChars);
    auth_player = false;
    check_lib = false;
}
