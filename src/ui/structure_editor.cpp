#include "ui/structure_editor.h"

#include "shell/stop.h"

namespace korvalen::ui {

void EditStructure() { shell::StopProgram(); }

}  // namespace korvalen::ui
