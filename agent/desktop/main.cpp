// ondriva: the agent's desktop program (hidden frame, status-bar icon).
// SIGTERM ends it through the shutdown steps.
#include "MyApp.h"
#include "shell/AgentMain.h"

int main(int argc, char** argv)
{
    return RunAgentMain("ondriva", argc, argv);
}
