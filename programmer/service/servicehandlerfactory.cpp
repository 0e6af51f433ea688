/*
 * Builds the handler for RPC mode as a TarvexServicesHandler behind its TarvexServicesIf
 * interface.
 */
#include "servicehandlerfactory.h"

#include "ServiceHandler.h"

std::shared_ptr<TarvexServicesIf> makeTarvexServicesHandler() { return std::make_shared<TarvexServicesHandler>(); }
