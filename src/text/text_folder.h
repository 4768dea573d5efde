// Loading every text file of the library's text folder.
#pragma once

namespace krix {

// Loads every KRIX\KRIX_TEXT\*.fxt into TextTable, in the order the system lists them.
void LoadTextTables();

}  // namespace krix
