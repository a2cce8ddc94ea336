#include "sidebar/MoxPlaylistsEditor.h"

void MoxPlaylistsEditor::openPlaylistsEditorWindow(QWidget*)
{
    // Nothing to edit until bookmark folders exist.
}
