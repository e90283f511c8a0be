// A stand-in for the hidapi library of the system, for running the whole service in tests with an
// inclinometer that a test tilts. It is built as libhidapi-hidraw.so.0 in a folder of its own; a
// test puts that folder first in LD_LIBRARY_PATH and names in FLOWTALLY_HID_STAND_IN_AXES a file
// holding two whole numbers, the x and z axes the device reports. Every device opens; each read
// delivers input report 4 with those axes (y is 0), read from the file at that moment, so the
// test tilts the device by replacing the file (written whole beside it, then renamed over it). A
// file that cannot be read, or holds no two numbers (as one being rewritten in place may), fails
// the read, as an unplugged device does.
#include <errno.h>
#include <hidapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

struct hid_device_ {
    int open;
};

static struct hid_device_ the_device;

int HID_API_EXPORT hid_init(void)
{
    return 0;
}

int HID_API_EXPORT hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    (void)vendor_id;
    (void)product_id;
    return NULL;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devices)
{
    (void)devices;
}

HID_API_EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    (void)vendor_id;
    (void)product_id;
    (void)serial_number;
    the_device.open = 1;
    return &the_device;
}

HID_API_EXPORT hid_device* hid_open_path(const char* path)
{
    (void)path;
    the_device.open = 1;
    return &the_device;
}

void HID_API_EXPORT hid_close(hid_device* device)
{
    device->open = 0;
}

int HID_API_EXPORT hid_write(hid_device* device, const unsigned char* data, size_t length)
{
    (void)device;
    (void)data;
    return (int)length;
}

static void PutAxis(unsigned char* bytes, long value)
{
    const unsigned short axis = (unsigned short)(short)value;
    bytes[0] = (unsigned char)(axis & 0xFF);
    bytes[1] = (unsigned char)(axis >> 8);
}

int HID_API_EXPORT hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds)
{
    (void)device;
    (void)milliseconds;
    const char* path = getenv("FLOWTALLY_HID_STAND_IN_AXES");
    FILE* file = path ? fopen(path, "r") : NULL;
    long x = 0, z = 0;
    const int read = file ? fscanf(file, "%ld %ld", &x, &z) : 0;
    if (file)
        fclose(file);
    if (read != 2) {
        errno = EIO;
        return -1;
    }
    unsigned char report[7] = {4, 0, 0, 0, 0, 0, 0};
    PutAxis(report + 1, x);
    PutAxis(report + 5, z);
    const size_t n = length < sizeof report ? length : sizeof report;
    memcpy(data, report, n);
    return (int)n;
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* device, int nonblock)
{
    (void)device;
    (void)nonblock;
    return 0;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* device, wchar_t* string, size_t maxlen)
{
    (void)device;
    if (maxlen == 0)
        return -1;
    wcsncpy(string, L"inclinometer stand-in", maxlen - 1);
    string[maxlen - 1] = L'\0';
    return 0;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* device)
{
    (void)device;
    return NULL;
}
