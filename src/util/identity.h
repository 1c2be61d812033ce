#pragma once
// The application's identifier: names its per-user data and cache folders.
namespace tandrel {
inline constexpr const char* kAppIdentifier = "de.quellnor.tandrel";
}  // namespace tandrel
