#include "ui/file_picker.h"

#include "platform/console.h"

namespace korvalen::ui {

void PickFile() {
  platform::WriteText("Interactive mode is not built yet.");
  platform::WriteLine();
}

}  // namespace korvalen::ui
