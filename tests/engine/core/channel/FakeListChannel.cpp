// The channel list over the fake channel, compiled once for every test
// program of the list and its jobs.
#include "FakeListChannel.h"

template class TChannelList<QRXGeneration, FakeListChannel<QRXGeneration>>;
template class TChannelList<ZVPGeneration, FakeListChannel<ZVPGeneration>>;
template class TChannelJobs<QRXGeneration, FakeListChannel<QRXGeneration>, FakeChannelList<QRXGeneration>>;
template class TChannelJobs<ZVPGeneration, FakeListChannel<ZVPGeneration>, FakeChannelList<ZVPGeneration>>;
