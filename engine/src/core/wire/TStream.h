// Base of the receive side of one sub-stream: the channel it belongs to.
// CQRXStream and CZVPStream are this template over their channel class.
#pragma once

template <class Channel>
class TStream {
public:
    explicit TStream(Channel* channel) : channel_(channel) {}
    ~TStream() {}

    Channel* GetChannel() const { return channel_; }

protected:
    Channel* channel_;
};
