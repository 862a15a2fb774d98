// The compiler may turn structure copies and clears into calls to these, even in freestanding
// code, and nothing else provides them inside a UEFI image.
#include <Uefi.h>

extern "C" {

void *memset(void *Destination, int Value, __SIZE_TYPE__ Length) {
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Destination);  // volatile: not turned back into memset
  while (Length-- != 0) {
    *Bytes++ = static_cast<UINT8>(Value);
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, __SIZE_TYPE__ Length) {
  volatile UINT8 *To = static_cast<volatile UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, __SIZE_TYPE__ Length) {
  volatile UINT8 *To = static_cast<volatile UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

int memcmp(const void *Left, const void *Right, __SIZE_TYPE__ Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Left);
  const UINT8 *B = static_cast<const UINT8 *>(Right);
  for (__SIZE_TYPE__ Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
