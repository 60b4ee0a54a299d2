#include "commands.h"

namespace pnmkit {

void Context::takeFilter(Arguments& arguments) {
    if (auto path = arguments.value("--filter")) filterPath = *path;
}

std::unique_ptr<host::FilterModule> Context::loadModule() const {
    return host::FilterModule::load(filterPath.value_or(host::defaultModulePath()));
}

}  // namespace pnmkit
