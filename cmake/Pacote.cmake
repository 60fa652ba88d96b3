# Installation layout and the Debian package (CPack's DEB generator, run by scripts/package
# over the build the tests already made).
#   /usr/bin/erphost                         link to the host program in the private folder
#   /usr/lib/producaoautomatizada/           erphost, the module and the OPC client library
#                                            side by side (the host loads the module, and the
#                                            module the OPC library, from the host's folder)
#   /usr/lib/producaoautomatizada/tools/     the device, controller and printer simulators, zplpng
#   /usr/lib/producaoautomatizada/scripts/   the demo's start script and its local database
#   /usr/share/producaoautomatizada/db/      the ERP database scripts (demo plant included)
#   /etc/producaoautomatizada/settings.ini   the station's settings (a conffile)
#   /lib/systemd/system/                     the kiosk unit
include(GNUInstallDirs)
set(ERP_PRIVDIR lib/producaoautomatizada)

install(TARGETS erphost producaoautomatizada erpopc
        RUNTIME DESTINATION ${ERP_PRIVDIR} LIBRARY DESTINATION ${ERP_PRIVDIR})
install(TARGETS scalesim readersim zebrasim torfresmasim aplipacksim zplpng RUNTIME DESTINATION ${ERP_PRIVDIR}/tools)
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${ERP_PRIVDIR}/erphost \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/erphost\" SYMBOLIC)")
install(PROGRAMS packaging/producaoautomatizada-demo DESTINATION bin)
install(PROGRAMS scripts/run scripts/localdb DESTINATION ${ERP_PRIVDIR}/scripts)
install(FILES scripts/lib/pg.sh scripts/lib/estacao-serial.conf DESTINATION ${ERP_PRIVDIR}/scripts/lib)
install(DIRECTORY db/ DESTINATION share/producaoautomatizada/db FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES packaging/settings.ini DESTINATION /etc/producaoautomatizada
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES packaging/producaoautomatizada-kiosk.service DESTINATION /lib/systemd/system)
install(FILES packaging/copyright DESTINATION share/doc/producaoautomatizada)
install(FILES packaging/README.Debian README.md DESTINATION share/doc/producaoautomatizada)
install(FILES packaging/producaoautomatizada.lintian-overrides DESTINATION share/lintian/overrides
        RENAME producaoautomatizada)
# The Debian change log, compressed as policy asks (gzip -n: the same bytes on every build).
set(ERP_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${ERP_CHANGELOG_GZ}
  COMMAND gzip -n -9 -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian > ${ERP_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
add_custom_target(erp_changelog ALL DEPENDS ${ERP_CHANGELOG_GZ})
install(FILES ${ERP_CHANGELOG_GZ} DESTINATION share/doc/producaoautomatizada)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME producaoautomatizada)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Equipe Produção Automatizada <producaoautomatizada@varda.com.br>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automated production station for meat-packing conveyors")
set(CPACK_PACKAGE_DESCRIPTION "A workstation beside a packing conveyor: for every box it reads the
pre-printed serial label and the weight (serial scale and barcode reader, a
conveyor controller over TCP, or a PLC over OPC UA), ties the box to a
production order item, registers it in the ERP database, prints its label
and answers the conveyor. Includes the ERP host program, the station module,
the OPC UA client library, the device simulators and the demo plant.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, postgresql-client")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "cage, qt6-wayland, postgresql, postgresql-contrib, xvfb, xauth, fonts-liberation, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.varda.com.br/producaoautomatizada")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/conffiles ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
