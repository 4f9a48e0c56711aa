/* GSSAPI entry points for the static link of libssh: GSSAPI stays off, so every entry
 * reports failure (major status GSS_S_FAILURE) and touches nothing. The library's own
 * checks then refuse gssapi-with-mic authentication. */

#include <stddef.h>
#include <stdint.h>

typedef uint32_t gss_status;
typedef struct {
    uint32_t length;
    void *elements;
} gss_oid_desc_off;

#define GSS_OFF_FAILURE ((gss_status)(13u << 16))

static gss_oid_desc_off hostbased_off = {0, NULL};
static gss_oid_desc_off user_name_off = {0, NULL};
gss_oid_desc_off *GSS_C_NT_HOSTBASED_SERVICE = &hostbased_off;
gss_oid_desc_off *GSS_C_NT_USER_NAME = &user_name_off;

#define GSS_OFF(name)                                   \
    gss_status name(gss_status *minor, ...) {           \
        if (minor) *minor = 0;                          \
        return GSS_OFF_FAILURE;                         \
    }

GSS_OFF(gss_accept_sec_context)
GSS_OFF(gss_acquire_cred)
GSS_OFF(gss_add_oid_set_member)
GSS_OFF(gss_create_empty_oid_set)
GSS_OFF(gss_display_name)
GSS_OFF(gss_display_status)
GSS_OFF(gss_get_mic)
GSS_OFF(gss_import_name)
GSS_OFF(gss_indicate_mechs)
GSS_OFF(gss_init_sec_context)
GSS_OFF(gss_inquire_cred)
GSS_OFF(gss_inquire_cred_by_mech)
GSS_OFF(gss_release_buffer)
GSS_OFF(gss_release_cred)
GSS_OFF(gss_release_name)
GSS_OFF(gss_release_oid_set)
GSS_OFF(gss_test_oid_set_member)
GSS_OFF(gss_verify_mic)
