// A serving peer's child link as the viewer-stop reader sees it (overlay).
#pragma once

template <class G>
class TMsgChildLink {
public:
    virtual ~TMsgChildLink() = default;

    virtual bool IsAlreadyStopped() = 0;
    // Stops the link; the viewer-stop readers pass 4.
    virtual void Stop(int reason) = 0;

    static constexpr int kStopViewerLeft = 4;
};
