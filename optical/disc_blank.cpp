#include "optical/disc_blank.h"

#include "optical/cdc.h"

namespace quarn {

bool BlankDisc(CDC_HANDLE1* device, bool fast) {
    if (!device) return false;
    CDC_SCSI_REQUEST r;
    uint8_t sense[18] = {};
    r.timeout = kCdcTimeout;   // a full blank of an 80-minute disc takes many minutes
    r.direction = 1;
    r.cdbLength = 12;
    r.cdb[0] = 0xA1;
    r.cdb[1] = fast ? 0x01 : 0x00;
    r.sense = sense;
    r.senseLength = sizeof sense;
    return cdcExecute(device, &r) && r.status == CDC_STATUS_COMPLETED && sense[2] == 0;
}

}  // namespace quarn
