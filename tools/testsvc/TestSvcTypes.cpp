/*
 * Defines the defaulted constructors, destructors and assignments of the broadcast description and
 * the service settings. Copying stays memberwise, so a copied configuration owns its own strings,
 * vectors and map, and a new field needs no change here.
 */
#include "TestSvcTypes.h"

namespace testsvc {

ChannelDesc::ChannelDesc() = default;
ChannelDesc::~ChannelDesc() = default;
ChannelDesc::ChannelDesc(const ChannelDesc&) = default;
ChannelDesc::ChannelDesc(ChannelDesc&&) noexcept = default;
ChannelDesc& ChannelDesc::operator=(const ChannelDesc&) = default;
ChannelDesc& ChannelDesc::operator=(ChannelDesc&&) noexcept = default;

ServiceConfig::ServiceConfig() = default;
ServiceConfig::~ServiceConfig() = default;
ServiceConfig::ServiceConfig(const ServiceConfig&) = default;
ServiceConfig::ServiceConfig(ServiceConfig&&) noexcept = default;
ServiceConfig& ServiceConfig::operator=(const ServiceConfig&) = default;
ServiceConfig& ServiceConfig::operator=(ServiceConfig&&) noexcept = default;

}  // namespace testsvc
