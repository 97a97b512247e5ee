/* The disk and volume library: drive letters and raw device names, volume
 * lock, dismount and unlock, disk layouts and signatures, partition data,
 * SCSI addresses and bus rescans. Every function writes a readable report
 * into `out` (replacing what was there; callers reserve dskvol_report_size
 * bytes, and no report is ever longer, its terminating zero included) and
 * returns a status: 0 success, otherwise the system error code of the failed
 * step, 87 for a missing argument, -1 for a signature of the wrong length.
 * Failure reports end with the error's description (" Error 2:
 * ERROR_FILE_NOT_FOUND", or the bare number for codes without a name).
 *
 * Device arguments are names of the device namespace without the "\\.\"
 * prefix: "physicaldrive3", "e:", "scsi1:". The library keeps its device
 * handle and the error description in static storage: calls must not
 * overlap. */
#ifndef ZOV_DSKVOL_H
#define ZOV_DSKVOL_H

#ifdef __cplusplus
extern "C" {
#endif

#define DSKVOL_EXPORT __attribute__((visibility("default")))

enum { dskvol_report_size = 32768 };

/* DOS device names: `name` ("e:") pointing at a raw NT target path. */
DSKVOL_EXPORT int addVolume(const char* name, const char* target, char* out);
DSKVOL_EXPORT int removeVolume(const char* name, char* out);
DSKVOL_EXPORT int addDevice(const char* name, const char* target, char* out);
DSKVOL_EXPORT int removeDevice(const char* name, char* out);

/* Dismounts `volume`; with `remove` non-zero its name is removed after the
 * dismount, that report appended and its status returned. The forced forms
 * take no lock; the NoFlush forms open the volume shared for reading only
 * (forcedDismountVolumeNoFlush tries up to 1000 times). */
DSKVOL_EXPORT int dismountVolume(const char* volume, unsigned char remove, char* out);
DSKVOL_EXPORT int dismountVolumeNoFlush(const char* volume, unsigned char remove, char* out);
DSKVOL_EXPORT int forcedDismountVolume(const char* volume, unsigned char remove, char* out);
DSKVOL_EXPORT int forcedDismountVolumeNoFlush(const char* volume, unsigned char remove, char* out);

/* The target of DOS name `name`, or (name NULL or "") one line "X:TARGET"
 * per defined drive letter A: to Z:. */
DSKVOL_EXPORT int displayInfo(const char* name, char* out);

/* A volume's partition ("e:"), a disk's layout ("physicaldrive3"), or
 * (NULL or "") the layout of every readable disk physicaldrive0..99. */
DSKVOL_EXPORT int getDeviceInfo(const char* device, char* out);

/* "Port N\nPathId N\nTargetId N\nLun N" of a disk or volume. */
DSKVOL_EXPORT int getSCSIInfo(const char* device, char* out);

/* Rescans adapter `adapter` ("scsi2:"), or (NULL or "") every adapter
 * scsi0: to scsi63:, and reports each one's inquiry data; on NT 4 the disk
 * class driver then looks for new disks. */
DSKVOL_EXPORT int forceScanDevices(const char* adapter, char* out);

/* The disk's signature set to 0, or to `signature` (8 hexadecimal digits). */
DSKVOL_EXPORT int eraseSignature(const char* disk, char* out);
DSKVOL_EXPORT int writeSignature(const char* disk, const char* signature, char* out);

#ifdef __cplusplus
}
#endif

#endif
