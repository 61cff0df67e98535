#pragma once
// The eight document_* commands of the web interface.

#include "documents/document_picking.hpp"

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::documents {

// Registers the commands; `dialog` opens the desktop's dialog (tests pass
// one of their own).
void register_document_commands(CommandRegistry& registry, DocumentDialog dialog = native_document_dialog());

}  // namespace lumivare::documents
