/*
 * Cuts a status body into its first two texts with the reader's Next; both outputs are cleared
 * first, so a missing piece leaves its text empty.
 */
#include "CStatusPost.h"

#include "CStatusTextReader.h"

void CStatusPost::Split(std::string_view body, std::string& text1, std::string& text2)
{
    const std::string_view separator("\r\n\r\n");
    std::string_view piece;
    text1.clear();
    text2.clear();
    if (!CStatusTextReader::Next(body, separator, piece)) return;
    text1.assign(piece);
    if (CStatusTextReader::Next(body, separator, piece)) text2.assign(piece);
}
