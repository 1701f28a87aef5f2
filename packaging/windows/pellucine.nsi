; The Windows installer: the VST3 bundle, the CLAP and the two VST 2.4 DLLs,
; each a component the user may untick (silently: /NOVST3, /NOCLAP,
; /NOVST2X64, /NOVST2X86), with the licences and the uninstaller in the
; install folder (/D=). scripts/package defines VERSION, PUBLISHER,
; STAGE (the staged files), FILES (the generated install and uninstall lists
; of each component) and OUTFILE.
Unicode true
Target amd64-unicode
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellucine"

Name "Pellucine ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Pellucine"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Pellucine"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Pellucine ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 marrowlark"

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The uninstaller removes a component's files only when the key records that
; this installer put them there, and a plug-in folder only when it made it.
!macro InstallComponent ID FOLDER
  ${IfNot} ${FileExists} "${FOLDER}\*.*"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${ID}CreatedFolder" 1
  ${EndIf}
  !insertmacro Install_${ID}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${ID}" 1
!macroend

!macro RemoveComponent ID FOLDER
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${ID}"
  ${If} $0 = 1
    !insertmacro Uninstall_${ID}
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${ID}CreatedFolder"
    ${If} $0 = 1
      RMDir "${FOLDER}"
    ${EndIf}
  ${EndIf}
!macroend

Section "-Licences and uninstaller"
  SetOutPath "$INSTDIR"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY-LICENSES.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Pellucine"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "VST3 plug-in" Vst3
  !insertmacro InstallComponent Vst3 "$COMMONFILES64\VST3"
SectionEnd

Section "CLAP plug-in" Clap
  !insertmacro InstallComponent Clap "$COMMONFILES64\CLAP"
SectionEnd

Section "VST 2.4 plug-in, 64-bit" Vst64
  !insertmacro InstallComponent Vst64 "$PROGRAMFILES64\VSTPlugins"
SectionEnd

Section "VST 2.4 plug-in, 32-bit" Vst32
  !insertmacro InstallComponent Vst32 "$PROGRAMFILES32\VSTPlugins"
SectionEnd

; A silent install takes its components from the command line.
!macro UntickWhenAsked OPTION SECTION
  ClearErrors
  ${GetOptions} $0 "${OPTION}" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SECTION}
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $0
  !insertmacro UntickWhenAsked /NOVST3 ${Vst3}
  !insertmacro UntickWhenAsked /NOCLAP ${Clap}
  !insertmacro UntickWhenAsked /NOVST2X64 ${Vst64}
  !insertmacro UntickWhenAsked /NOVST2X86 ${Vst32}
FunctionEnd

Section "Uninstall"
  !insertmacro RemoveComponent Vst3 "$COMMONFILES64\VST3"
  !insertmacro RemoveComponent Clap "$COMMONFILES64\CLAP"
  !insertmacro RemoveComponent Vst64 "$PROGRAMFILES64\VSTPlugins"
  !insertmacro RemoveComponent Vst32 "$PROGRAMFILES32\VSTPlugins"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-LICENSES.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
