# A wheel that carries FFmpeg 8.1 (scripts/ffmpeg8.sh) carries the licences of what it grafts
# beside the project's own: FFmpeg's LGPL 2.1 with its configure line and source
# (share/licenses/ffmpeg/SOURCE), dav1d's BSD licence, OpenSSL's Apache 2.0 licence with
# its Debian copyright file, and the MIT notices of libva, libva-drm and libdrm (VAAPI). A wheel built against a system FFmpeg (from the sdist) grafts
# nothing and carries only the project's licence.
pkg_get_variable(ffmpeg_prefix libavcodec prefix)
set(ffmpeg_licences "${ffmpeg_prefix}/share/licenses")
if(SKBUILD AND EXISTS "${ffmpeg_licences}/ffmpeg/SOURCE")
  install(DIRECTORY "${ffmpeg_licences}/" DESTINATION "${SKBUILD_METADATA_DIR}/licenses"
          COMPONENT python_module)
  if(UNIX AND NOT APPLE)
    install(FILES /usr/share/doc/libssl3/copyright /usr/share/common-licenses/Apache-2.0
            DESTINATION "${SKBUILD_METADATA_DIR}/licenses/openssl" COMPONENT python_module)
    foreach(vaapi_package libva2 libva-drm2 libdrm2)
      install(FILES /usr/share/doc/${vaapi_package}/copyright
              DESTINATION "${SKBUILD_METADATA_DIR}/licenses/${vaapi_package}"
              COMPONENT python_module)
    endforeach()
  endif()
endif()
