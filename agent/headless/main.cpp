// ondriva-headless: the agent without its GUI shell, for a machine without a
// display. SIGTERM and SIGINT (Ctrl-C) end it through the shutdown steps.
#include "MyApp.h"
#include "shell/AgentMain.h"

int main(int argc, char** argv)
{
    return RunAgentMain("ondriva-headless", argc, argv);
}
