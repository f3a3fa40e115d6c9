# The layers of src/, lowest first; folders of one layer are separated by commas. A folder
# may include and link only folders of lower layers, and folders of one layer do not use
# each other.
set(TUNORA_LAYERS
    "platform"           # what replaces the operating system's interfaces
    "foundation"         # utilities, settings store, logger, version, text conversion
    "albumdb,net,backup" # the library's files, the network protocols, the archive
    "cddb"               # CDDB records and the CDDB client
    "cd,library"         # the CD player and its playback; exports and the library's jobs
    "widgets"            # controls the windows are built from
    "ui"                 # the windows
    "app"                # the globals' owner, start-up and the application object
    "tools,main")        # tunoractl and the player's main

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
