#pragma once

#include <memory>

class TarvexServicesIf;

// The handler that RPC mode serves.
std::shared_ptr<TarvexServicesIf> makeTarvexServicesHandler();
