# The one place that holds who the effect is; the version is the project's.
# shell/identity.h and the LV2 bundle's .ttl files are generated from these.
set(PELLUCINE_NAME "Pellucine")
set(PELLUCINE_VENDOR "marrowlark")
set(PELLUCINE_DESCRIPTION "Softens and roughens a stereo signal at once: a randomly windowed average with a faint noise")
# One line for package lists: the Debian package's synopsis and the LV2 doap:shortdesc.
set(PELLUCINE_SUMMARY "stereo audio effect that softens and roughens a signal")
# Who answers for it, as the Debian package and the LV2 bundle name them. The
# project has no homepage, so none is written anywhere.
set(PELLUCINE_MAINTAINER_EMAIL "pellucine@marrowlark.invalid")
set(PELLUCINE_MAINTAINER "${PELLUCINE_VENDOR} <${PELLUCINE_MAINTAINER_EMAIL}>")
# The licence of LICENSE (MIT), as the LV2 bundle's doap:license names it.
set(PELLUCINE_LICENSE_URI "http://spdx.org/licenses/MIT")
set(PELLUCINE_LV2_URI "urn:marrowlark:pellucine")
set(PELLUCINE_CLAP_ID "marrowlark.pellucine")
# LV2 keeps the major version in the URI and reads an odd minor version as a
# development build: release 1.m.p is LV2 minor version 2(m+1), micro p.
math(EXPR PELLUCINE_LV2_MINOR_VERSION "2 * (${PROJECT_VERSION_MINOR} + 1)")
set(PELLUCINE_LV2_MICRO_VERSION ${PROJECT_VERSION_PATCH})
