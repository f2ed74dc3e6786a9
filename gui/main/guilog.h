// The logger the main window and its dialogs write to ("GUI").
#pragma once

namespace plog {
class Logger;
}

plog::Logger *guiLog();
