// The service addresses of backup folders and of the files and folders inside them. Pure
// functions over the current settings: no I/O, no state. Results are already encoded text;
// callers that need a QUrl build it with QUrl::fromEncoded so nothing is encoded twice.
#pragma once

#include <QString>

class PNMPL;
class PNFLq;
class QFileInfo;

// The UTF-8 bytes of the text percent-encoded (upper-case hex), "/" and "+" kept.
QString percentEncodePath(const QString &text);

// Base URL, "/", the user name and "/" and the device segment. An empty device stands for this
// computer's device name; any other device (the sync area's fixed names) is taken as given.
// The user name and this computer's device name are encoded as single segments, so neither
// can add a level or a query to the address.
QString deviceUrl(const QString &device);

// The encoded backup folder name followed by the encoded part of fullPath below
// mountpointPath. Either path empty gives the encoded name alone. A full path that is not the
// folder's path or below it gives an empty text: it has no address inside this folder.
QString mountpointPathPart(const QString &name, const QString &mountpointPath, const QString &fullPath);

// mountpointPathPart of the row's name and path and the file's absolute path.
QString mountpointFilePart(const PNMPL &mountpoint, const QFileInfo &file);

// The full URL of a file or folder inside the backup folder; empty when the file lies
// outside it.
QString pathUrl(const PNMPL &mountpoint, const QFileInfo &file);

// The service path (no base URL, no leading "/", nothing encoded but the folder part) of the
// folder holding the queue row's file; empty when that folder lies outside the backup folder.
QString uploadFolderPath(const PNMPL &mountpoint, const PNFLq &row);
