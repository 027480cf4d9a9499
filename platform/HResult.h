// The result type of the platform's configuration service and connection manager: a 32-bit signed
// number, negative for a failure, with the controller's values for the results the library meets.
#pragma once
#include <cstdint>

namespace qiv_platform {

/// A result: 0 (or positive) for success, negative for a failure.
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

/// True for a result that reports success.
inline constexpr bool Succeeded(HRESULT result) { return result >= 0; }

}  // namespace qiv_platform
