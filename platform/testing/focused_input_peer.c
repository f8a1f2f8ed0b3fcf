/* A window whose focused widget holds a text, for the focused-input read's tests: "entry TEXT"
 * focuses an entry, "label TEXT" a selectable label. It writes "focused" on its standard output
 * once the widget has the focus, and runs until it is ended. "entry TEXT LABEL" also holds a
 * selectable label reading LABEL, which takes the focus from the entry on SIGUSR1. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static gboolean focus_label(gpointer label) {
    gtk_widget_grab_focus(GTK_WIDGET(label));
    return G_SOURCE_CONTINUE;
}

static gboolean say_focused(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)widget;
    (void)event;
    (void)data;
    printf("focused\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 3 && argc != 4) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* target;
    if (strcmp(argv[1], "entry") == 0) {
        target = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(target), argv[2]);
    } else {
        target = gtk_label_new(argv[2]);
        gtk_label_set_selectable(GTK_LABEL(target), TRUE);
    }
    /* Another widget that could have the focus, so that the read has to tell which one has it. */
    gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Other"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), target, FALSE, FALSE, 0);
    if (argc == 4) {
        GtkWidget* label = gtk_label_new(argv[3]);
        gtk_label_set_selectable(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        g_unix_signal_add(SIGUSR1, focus_label, label);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(target, "focus-in-event", G_CALLBACK(say_focused), NULL);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(target);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
