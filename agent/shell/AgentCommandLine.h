// The command line of both agent programs: any number of positional
// parameter texts ("input parameter"), no options.
#pragma once

#include <wx/cmdline.h>

#include <string>
#include <vector>

inline void DescribeAgentCommandLine(wxCmdLineParser& parser)
{
    static const wxCmdLineEntryDesc kCommandLine[] = {
        {wxCMD_LINE_PARAM, nullptr, nullptr, "input parameter", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(kCommandLine);
    // Parameter texts begin with anything, "-" included: no options here.
    parser.SetSwitchChars("");
}

inline std::vector<std::wstring> AgentCommandLineParams(const wxCmdLineParser& parser)
{
    std::vector<std::wstring> params;
    for (size_t i = 0; i < parser.GetParamCount(); ++i) params.push_back(parser.GetParam(i).ToStdWstring());
    return params;
}
