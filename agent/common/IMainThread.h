// The GUI shell's main thread, as the parts that hear notices on other
// threads see it: work handed to RunOnMain runs later on the main thread's
// event loop, in the order handed. Callable from any thread.
#pragma once

#include <functional>

class IMainThread {
public:
    virtual ~IMainThread() = default;
    virtual void RunOnMain(std::function<void()> work) = 0;
};
