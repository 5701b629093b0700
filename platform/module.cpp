// module.cpp - the module instance, shared by both platform layers.
#include "platform/platform.h"

void *moduleInstance = nullptr;

int32_t ModuleStartNotification(void *instance) {
    // The first notification names the module; later ones (thread start and
    // end, unload) must not replace what the texts are loaded through.
    if (moduleInstance == nullptr) moduleInstance = instance;
    return 1;
}
