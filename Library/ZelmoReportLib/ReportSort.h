// Sorting in the caller's storage, for the model and the samples alike.
#ifndef ZELMO_REPORT_SORT_H_
#define ZELMO_REPORT_SORT_H_

#include <Uefi.h>

// Heapsort: in place, O(n log n) in the worst case, and no storage beyond the array. Before is a
// strict order.
template <typename ITEM, typename BEFORE>
VOID ReportHeapSort(ITEM *Items, UINTN Count, BEFORE Before) {
  auto SiftDown = [&](UINTN Root, UINTN End) {
    for (;;) {
      UINTN Child = 2 * Root + 1;
      if (Child >= End) {
        return;
      }
      if (Child + 1 < End && Before(Items[Child], Items[Child + 1])) {
        Child++;
      }
      if (!Before(Items[Root], Items[Child])) {
        return;
      }
      CONST ITEM Swap = Items[Root];
      Items[Root] = Items[Child];
      Items[Child] = Swap;
      Root = Child;
    }
  };
  for (UINTN Root = Count / 2; Root-- > 0;) {
    SiftDown(Root, Count);
  }
  for (UINTN End = Count; End > 1; End--) {
    CONST ITEM Swap = Items[0];
    Items[0] = Items[End - 1];
    Items[End - 1] = Swap;
    SiftDown(0, End - 1);
  }
}

#endif  // ZELMO_REPORT_SORT_H_
