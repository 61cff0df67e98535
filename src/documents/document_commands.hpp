#pragma once
// The eight document_* commands of the web interface.

#include <memory>

#include "documents/document_picking.hpp"

namespace lumivare {
class CommandRegistry;
}

namespace lumivare::documents {

class DocumentUploads;

// Registers the commands, bound to `documents`, which the workers they start
// share; `dialog` opens the desktop's dialog (tests pass one of their own).
void register_document_commands(CommandRegistry& registry, const std::shared_ptr<DocumentUploads>& documents,
                                DocumentDialog dialog = native_document_dialog());

}  // namespace lumivare::documents
