# The layers of src/, lowest first; folders of one layer are separated by commas. A folder
# may include and link only folders of lower layers, and folders of one layer do not use
# each other. Engines stand below every window folder (gui/...); a window folder mirrors the
# engine whose windows it holds.
set(TUNORA_LAYERS
    "platform"                      # what replaces the operating system's interfaces
    "foundation"                    # utilities, settings store, logger, version, text conversion
    "albumdb,net,backup"            # the library's files, the network protocols, the archive
    "cddb"                          # CDDB records and the CDDB client
    "cd,library"                    # the CD player and its playback; exports and the library's jobs
    "gui/widgets"                   # controls and the help window the windows are built from
    "gui/albumdb,gui/cddb,gui/cd"   # the album editors and search, the CDDB windows, the program
    "gui/library"                   # the library and CD manager windows, the lyrics search
    "gui/main"                      # the main window, options, about, looks, the application object
    "app"                           # the globals' owner
    "tools,main")                   # tunoractl and the player's main

# Sets out to the layer number of folder (0 for the lowest), or -1 when it has none.
function(tunora_layer_rank folder out)
    set(rank 0)
    foreach(layer IN LISTS TUNORA_LAYERS)
        string(REPLACE "," ";" names "${layer}")
        if(folder IN_LIST names)
            set(${out} ${rank} PARENT_SCOPE)
            return()
        endif()
        math(EXPR rank "${rank} + 1")
    endforeach()
    set(${out} -1 PARENT_SCOPE)
endfunction()

# Sets out to the layer folder of a path relative to src/ ("gui/cd/X.h" is in gui/cd,
# "cd/X.h" in cd, "main.cpp" in main).
function(tunora_path_folder path out)
    if(path MATCHES "^gui/[^/]+/")
        string(REGEX REPLACE "^(gui/[^/]+)/.*" "\\1" folder "${path}")
    elseif(path MATCHES "/")
        string(REGEX REPLACE "/.*" "" folder "${path}")
    else()
        set(folder "main")
    endif()
    set(${out} ${folder} PARENT_SCOPE)
endfunction()
