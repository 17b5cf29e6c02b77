// The event vocabulary: names of event categories and of the events of each category, for
// programs that present event records. By name, the category rows "RAIDSET", "VOLUMESET",
// "DEVICE", "HOST" and "H/W MONITOR" go with htmRaidEvent, htmVolEvent, htmDevEvent,
// htmScsiHostEvent / htmIdeHostEvent and htmHwMonEvent.
#include "Qorlib.h"

const char* const eventCat[6] = {
    "NO_EVENT", "RAIDSET", "VOLUMESET", "DEVICE", "HOST", "H/W MONITOR",
};

const char* const htmDevEvent[13] = {
    "Device Inserted",
    "Device Removed",
    "Reading Error",
    "Writing Error",
    "ATA Ecc Error",
    "Change ATA Mode",
    "Time Out Error",
    "Device Failed",
    "PCI Parity Error",
    "Dev Fail (SMART)",
    "PassThrough Disk Created",
    "PassThrough Disk Modified",
    "PassThrough Disk Deleted",
};

const char* const htmVolEvent[14] = {
    "Start Initialize",
    "Start Rebuilding",
    "Start Migrating",
    "Start Checking",
    "Complete Init",
    "Complete Rebuild",
    "Complete Migrate",
    "Complete Check",
    "Create Volume",
    "Delete Volume",
    "Modify Volume",
    "Volume Degraded",
    "Volume Failed",
    "Failed Volume Revived",
};

const char* const htmRaidEvent[5] = {
    "Create RaidSet", "Delete RaidSet", "Expand RaidSet", "Rebuild RaidSet", "RaidSet Degraded",
};

const char* const htmScsiHostEvent[3] = {
    "SCSI Bus Reset", "SCSI Bus Parity", "SCSI Bus SE<>LVD",
};

// The third row is the same text as the third row of htmScsiHostEvent, not an IDE text.
const char* const htmIdeHostEvent[3] = {
    "IDE Bus Reset", "IDE Bus UDMA CRC", "SCSI Bus SE<>LVD",
};

// The power and fan failure rows (11 to 18) end in blanks that pad them to 16 characters;
// the blanks are part of the text.
const char* const htmHwMonEvent[40] = {
    "DRAM 1-Bit ECC",
    "DRAM Fatal Error",
    "Controller Over Temperature",
    "Backplane Over Temperature",
    "1.5V Abnormal",
    "3.3V Abnormal",
    "5V Abnormal",
    "12V Abnormal",
    "1.3V Abnormal",
    "2.5V Abnormal",
    "1.25V Abnormal",
    "Power#1 Failed  ",
    "Fan#1 Failed    ",
    "Power#2 Failed  ",
    "Fan#2 Failed    ",
    "Power#3 Failed  ",
    "Fan#3 Failed    ",
    "Power#4 Failed  ",
    "Fan#4 Failed    ",
    "UPS ACPower Loss",
    "Controller Over Temperature Recovered",
    "Backplane Over Temperature Recovered",
    "1.5V Abnormal Recovered",
    "3.3V Abnormal Recovered",
    "5V Abnormal Recovered",
    "12V Abnormal Recovered",
    "1.3V Abnormal Recovered",
    "2.5V Abnormal Recovered",
    "1.25V Abnormal Recovered",
    "Power#1 Failed Recovered",
    "Fan#1 Failed Recovered",
    "Power#2 Failed Recovered",
    "Fan#2 Failed Recovered",
    "Power#3 Failed Recovered",
    "Fan#3 Failed Recovered",
    "Power#4 Failed Recovered",
    "Fan#4 Failed Recovered",
    "UPS ACPower Loss Recovered",
    "Raid Powered On",
    "Test Event",
};
