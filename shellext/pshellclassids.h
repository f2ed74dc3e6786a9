// The registry text of the extension's four class identifiers. Only their pattern is fixed:
// every digit is shared but the last two of the first group, D1 for the context menu and
// C1, C2, C3 for the Updated, Working and Error overlay identifiers. The host program reads
// them here as a shell reads them from the registry.
#pragma once

namespace PShellClassIds {
constexpr const char *kMenu = "{7A3C52D1-4E8B-4F1A-9C2D-5B6E7F8A9B0C}";
constexpr const char *kUpdated = "{7A3C52C1-4E8B-4F1A-9C2D-5B6E7F8A9B0C}";
constexpr const char *kWorking = "{7A3C52C2-4E8B-4F1A-9C2D-5B6E7F8A9B0C}";
constexpr const char *kError = "{7A3C52C3-4E8B-4F1A-9C2D-5B6E7F8A9B0C}";
}
