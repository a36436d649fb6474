; Per-user setup of Hinto for 64-bit Windows, built on Linux with makensis (scripts/package; the
; Windows tests build it around a stand-in program). No administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Hinto, the Start-menu entry and the uninstall record to the current user.
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.0 -DPROGRAM=hinto.exe -DICON=hinto.ico -DOUTFILE=setup.exe hinto.nsi
;
; Command line of the setup (besides NSIS's own /S = silent and /D=folder, which must come last):
;   /PASSIVE      only the progress window; no page asks anything
;   /UPDATE       start the program again once the files are in place (the updater passes it)
;   /WAITPID=N    first wait for process N (the running program) to end, at most two minutes
; Exit codes: 0 installed, 1 cancelled, 2 failed, 3 no WebView2 runtime, 4 the program did not end.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | PROGRAM | ICON | OUTFILE
  !error "define VERSION, PROGRAM, ICON and OUTFILE"
!endif

!define PRODUCT "Hinto"
!define APP_ID "app.hinto.Hinto"
!define PUBLISHER "Hinto"
!define EXE "hinto.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The Evergreen WebView2 runtime's client id in EdgeUpdate's registry.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
!define EXIT_NO_RUNTIME 3
!define EXIT_STILL_RUNNING 4

!searchparse "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "." VERSION_PATCH

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An installed copy is upgraded where it is, wherever the player put it.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

; The version record: the updater reads ProductVersion to check that the setup is the version it
; was offered.
VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIFileVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var Passive
Var Update
Var WaitPid

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The interface's six languages; the setup follows the system's language, else English.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Turkish"

LangString RuntimeMissing ${LANG_ENGLISH} "Hinto needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet the Evergreen Runtime from Microsoft at ${WEBVIEW2_URL}, install it, then run this setup again."
LangString RuntimeMissing ${LANG_GERMAN} "Hinto benötigt die Microsoft Edge WebView2 Runtime, die auf diesem Computer nicht installiert ist.$\r$\n$\r$\nLaden Sie die Evergreen Runtime von Microsoft unter ${WEBVIEW2_URL} herunter, installieren Sie sie und starten Sie dieses Setup dann erneut."
LangString RuntimeMissing ${LANG_FRENCH} "Hinto a besoin de Microsoft Edge WebView2 Runtime, qui n'est pas installé sur cet ordinateur.$\r$\n$\r$\nTéléchargez le runtime Evergreen sur le site de Microsoft, ${WEBVIEW2_URL}, installez-le, puis relancez cette installation."
LangString RuntimeMissing ${LANG_SPANISH} "Hinto necesita Microsoft Edge WebView2 Runtime, que no está instalado en este equipo.$\r$\n$\r$\nDescarga el runtime Evergreen de Microsoft en ${WEBVIEW2_URL}, instálalo y vuelve a ejecutar este instalador."
LangString RuntimeMissing ${LANG_ITALIAN} "Hinto richiede Microsoft Edge WebView2 Runtime, che non è installato su questo computer.$\r$\n$\r$\nScarica il runtime Evergreen da Microsoft all'indirizzo ${WEBVIEW2_URL}, installalo e poi esegui di nuovo questa installazione."
LangString RuntimeMissing ${LANG_TURKISH} "Hinto, bu bilgisayarda yüklü olmayan Microsoft Edge WebView2 Runtime'a ihtiyaç duyar.$\r$\n$\r$\nEvergreen Runtime'ı Microsoft'tan ${WEBVIEW2_URL} adresinden indirip yükleyin, ardından bu kurulumu yeniden çalıştırın."

LangString OpenDownloadPage ${LANG_ENGLISH} "Open the download page now?"
LangString OpenDownloadPage ${LANG_GERMAN} "Die Download-Seite jetzt öffnen?"
LangString OpenDownloadPage ${LANG_FRENCH} "Ouvrir la page de téléchargement maintenant ?"
LangString OpenDownloadPage ${LANG_SPANISH} "¿Abrir ahora la página de descarga?"
LangString OpenDownloadPage ${LANG_ITALIAN} "Aprire ora la pagina di download?"
LangString OpenDownloadPage ${LANG_TURKISH} "İndirme sayfası şimdi açılsın mı?"

LangString WaitingToClose ${LANG_ENGLISH} "Waiting for Hinto to close…"
LangString WaitingToClose ${LANG_GERMAN} "Warten, bis Hinto beendet ist…"
LangString WaitingToClose ${LANG_FRENCH} "En attente de la fermeture de Hinto…"
LangString WaitingToClose ${LANG_SPANISH} "Esperando a que Hinto se cierre…"
LangString WaitingToClose ${LANG_ITALIAN} "In attesa della chiusura di Hinto…"
LangString WaitingToClose ${LANG_TURKISH} "Hinto'nun kapanması bekleniyor…"

LangString StillRunning ${LANG_ENGLISH} "Hinto did not close, so it cannot be updated now. Close Hinto and start the update again."
LangString StillRunning ${LANG_GERMAN} "Hinto wurde nicht beendet und kann deshalb jetzt nicht aktualisiert werden. Beenden Sie Hinto und starten Sie die Aktualisierung erneut."
LangString StillRunning ${LANG_FRENCH} "Hinto ne s'est pas fermé et ne peut donc pas être mis à jour maintenant. Fermez Hinto et relancez la mise à jour."
LangString StillRunning ${LANG_SPANISH} "Hinto no se cerró, así que no se puede actualizar ahora. Cierra Hinto y vuelve a iniciar la actualización."
LangString StillRunning ${LANG_ITALIAN} "Hinto non si è chiuso, quindi non può essere aggiornato ora. Chiudi Hinto e avvia di nuovo l'aggiornamento."
LangString StillRunning ${LANG_TURKISH} "Hinto kapanmadığı için şimdi güncellenemiyor. Hinto'yu kapatıp güncellemeyi yeniden başlatın."

; Pushes 1 when a usable Evergreen runtime is registered for the machine (either registry view)
; or for this user, else 0. EdgeUpdate leaves "pv" empty or 0.0.0.0 behind a removed runtime.
Function HasWebView2Runtime
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PASSIVE" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $WaitPid
  ${If} ${Errors}
    StrCpy $WaitPid ""
  ${EndIf}

  Call HasWebView2Runtime
  Pop $R1
  ${If} $R1 != 1
    ${If} ${Silent}
    ${OrIf} $Passive == 1
      MessageBox MB_OK|MB_ICONSTOP "$(RuntimeMissing)" /SD IDOK
    ${Else}
      MessageBox MB_YESNO|MB_ICONSTOP "$(RuntimeMissing)$\r$\n$\r$\n$(OpenDownloadPage)" IDNO +2
      ExecShell "open" "${WEBVIEW2_URL}"
    ${EndIf}
    SetErrorLevel ${EXIT_NO_RUNTIME}
    Quit
  ${EndIf}
FunctionEnd

; The pages that ask something: not in passive mode, nor in an update (which starts the program itself).
Function SkipUnlessAsking
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Hinto"
  ; The running program holds its files: an update waits for it to end first.
  ${If} $WaitPid != ""
    DetailPrint "$(WaitingToClose)"
    ; SYNCHRONIZE access is all that waiting needs.
    System::Call "kernel32::OpenProcess(i 0x00100000, i 0, i $WaitPid) p .r0"
    ${If} $0 P<> 0
      System::Call "kernel32::WaitForSingleObject(p r0, i 120000) i .r1"
      System::Call "kernel32::CloseHandle(p r0)"
      ${If} $1 != 0
        MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
        SetErrorLevel ${EXIT_STILL_RUNNING}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  AllowSkipFiles off
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
  ${If} $Update == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; The player's own data (settings, the web view's storage under %LOCALAPPDATA%\app.hinto.Hinto)
; stays; what the setup made goes, and so does the start-with-system entry, which would otherwise
; start a program that is no longer there.
Section "Uninstall"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT}"
SectionEnd
