// The agent's notices on the D-Bus session bus. Every notice is one signal
//
//   interface "org.ondriva.Agent", object path "/org/ondriva/Agent",
//   member "Notice", one string argument: the notice's name,
//
// sent to no destination (every process on the bus that matches it hears it).
// The names: "KeepAziduVivoridu" and "QuitStreamer" to the streaming helper,
// "SetIconOndriva" and "RemoveIconOndriva" to the agent's own icon. Any
// process of the session may send them. Header only, so that helper programs
// outside the agent's library agree on the same names.
#pragma once

struct CAgentNotice {
    static constexpr const char* kInterface = "org.ondriva.Agent";
    static constexpr const char* kPath = "/org/ondriva/Agent";
    static constexpr const char* kMember = "Notice";

    static constexpr const char* kKeepAlive = "KeepAziduVivoridu";
    static constexpr const char* kQuit = "QuitStreamer";
    static constexpr const char* kSetIcon = "SetIconOndriva";
    static constexpr const char* kRemoveIcon = "RemoveIconOndriva";
};
