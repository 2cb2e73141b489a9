// Stand-in for the platform's image list: the program and the shared
// objects loaded into this process, with where their code lies.
#pragma once

#include <Errors.h>

#include <sys/types.h>

typedef int32 image_id;

enum { B_PATH_NAME_LENGTH = 1024, MAXPATHLEN = B_PATH_NAME_LENGTH };

enum image_type { B_APP_IMAGE = 1, B_LIBRARY_IMAGE, B_ADD_ON_IMAGE, B_SYSTEM_IMAGE };

struct image_info {
    image_id id;
    image_type type;
    int32 sequence;
    int32 init_order;
    dev_t device;
    ino_t node;
    char name[MAXPATHLEN];  // the file's path
    void* text;
    void* data;
    int32 text_size;
    int32 data_size;
};

// Walks the images of the calling process (team 0; no other team is known):
// `*cookie` starts at 0; B_BAD_VALUE after the last image.
extern "C" KELO_PLATFORM_API status_t _get_next_image_info(int32 team, int32* cookie, image_info* info);
#define get_next_image_info(team, cookie, info) _get_next_image_info((team), (cookie), (info))
