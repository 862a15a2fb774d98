// Register offsets, ports and bits are enum class values, so a bare number never stands at a call
// site; Raw turns one back into the number a register access takes.
#ifndef PLATFORM_LIBRARY_REGISTER_VALUE_H_
#define PLATFORM_LIBRARY_REGISTER_VALUE_H_

template <typename ENUM>
constexpr auto Raw(ENUM Value) {
  return static_cast<__underlying_type(ENUM)>(Value);
}

#endif  // PLATFORM_LIBRARY_REGISTER_VALUE_H_
