// The probe library's C interface, as far as the link uses it. Declared here
// from what the link needs; the library is linked by its soname
// libjlinkarm.so.6 and may be any build that exports these functions.
#ifndef TARVEX_JLINK_JLINKARM_H
#define TARVEX_JLINK_JLINKARM_H

#include <cstddef>
#include <cstdint>

// One probe as the library lists it. The link reads the USB serial number
// (first word) and the product name (zero-terminated, at most 32 bytes, at
// byte 50); the rest is the library's own.
struct JLINKARM_EMU_CONNECT_INFO {
    uint32_t SerialNumber;
    unsigned char reserved0[46];
    char acProduct[32];
    unsigned char reserved1[182];
};

static_assert(sizeof(JLINKARM_EMU_CONNECT_INFO) == 264, "probe record is 264 bytes");
static_assert(offsetof(JLINKARM_EMU_CONNECT_INFO, SerialNumber) == 0, "serial number at byte 0");
static_assert(offsetof(JLINKARM_EMU_CONNECT_INFO, acProduct) == 50, "product name at byte 50");

// Host interface mask of the probe list.
constexpr int JLINKARM_HOSTIF_USB = 1;
// Target interface of JLINKARM_TIF_Select.
constexpr int JLINKARM_TIF_SWD = 1;

typedef void JLINKARM_LOG(const char* text);

extern "C" {
int JLINKARM_EMU_GetList(int hostIfs, JLINKARM_EMU_CONNECT_INFO* infos, int maxInfos);
int JLINKARM_EMU_SelectByUSBSN(unsigned int serialNumber);
const char* JLINKARM_Open(void);
void JLINKARM_Close(void);
char JLINKARM_IsOpen(void);
int JLINKARM_ExecCommand(const char* command, char* error, int errorSize);
int JLINKARM_TIF_Select(int interface);
void JLINKARM_SetSpeed(unsigned int kHz);
int JLINKARM_Connect(void);
char JLINKARM_IsConnected(void);
int JLINKARM_GetSN(void);
void JLINKARM_SetErrorOutHandler(JLINKARM_LOG* handler);
int JLINKARM_Reset(void);
void JLINKARM_ResetNoHalt(void);
void JLINKARM_Go(void);
char JLINKARM_Halt(void);
char JLINKARM_IsHalted(void);
void JLINKARM_SetRESET(void);
void JLINKARM_ClrRESET(void);
int JLINKARM_SetBP(unsigned int index, uint32_t address);
int JLINKARM_ClrBP(unsigned int index);
int JLINKARM_GetDeviceFamily(void);
char JLINKARM_WriteReg(int index, uint32_t value);
int JLINKARM_ReadMem(uint32_t address, uint32_t length, void* data);
int JLINKARM_ReadMemU32(uint32_t address, uint32_t count, uint32_t* data, uint8_t* status);
int JLINKARM_WriteMem(uint32_t address, uint32_t length, const void* data);
int JLINKARM_WriteU32(uint32_t address, uint32_t value);
int JLINK_DownloadFile(const char* path, uint32_t address);
}

#endif
