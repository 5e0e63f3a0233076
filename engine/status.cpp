/*
 * Maps each status code to the fixed text that users see. There is one case per code that has its
 * own message. Codes with no case, such as 18 (boot record place) and 19 (bad boot record), fall
 * to the default "Unknown Error", which 25 also returns explicitly.
 */
#include "engine/status.h"

namespace quarn {

std::string StatusMessage(Status code) {
    // The texts are returned word for word because users read them directly. Callers match on the
    // code, never on the text.
    switch (code) {
        case 0: return "ISO action is succeed";
        case 1: return "ISO action is Failed";
        case 2: return "Can't find the file or file isn't CD image file!";
        case 3: return "The ISO file size doesn't align with 2048";
        case 4: return "The ISO file size must be large 32K";
        case 5: return "Fail to read the ISO file";
        case 6: return "Missing primary volumn in the ISO file";
        case 7: return "Missing supplement volumn in the ISO file";
        case 8: return "Missing terminate volumn in the ISO file";
        case 9: return "Can't open file";
        case 10: return "No file has been opened!";
        case 11: return "Found an invalid directory in the ISO file!";
        case 12: return "Found an invalid file entry in the ISO file!";
        case 13: return "Can't load the specified file";
        case 14: return "Added file is too large";
        case 15: return "Added file has already been existed";
        case 16: return "No enough space to add file or directory!";
        case 17: return "Not found bootable volume!";
        case 20: return "Invalid boot image file!";
        case 24: return "No enough disk space!";
        case 25: return "Unknown Error";
        case 27: return "Invalid disk format!";
        case 29: return "No disk in driver";
        case 31: return "Can't write CD image file!";
        // 40 keeps its own text even though the header marks the code as retired, so the number
        // still maps to a message.
        case 40: return "The image has relocated Rock Ridge folders (rr_moved), which can't be saved yet";
        default: return "Unknown Error";
    }
}

}  // namespace quarn
