// Builds without ISA-L (Windows): libpng's stream is zlib's alone, and
// nothing routes zlib's calls here.
#include "picture/fast_inflate.h"

namespace {
FastInflateSettings settings = {false, 0, 0};
}

bool fastInflateBuilt() { return false; }

void armFastInflate(uint64_t) {}

void disarmFastInflate() {}

uint64_t fastInflateBytes(uint64_t) { return 0; }

FastInflateSettings fastInflateSettings() { return settings; }

FastInflateCounts fastInflateCounts() { return {0, 0, 0}; }

void setFastInflateSettings(const FastInflateSettings *newSettings) { settings = *newSettings; }
