/* Prints the widgets of one application's windows as the accessibility bus sees them, one line
 * each, so that a test can read what a host's own controls show and find where they are:
 *
 *     depth <TAB> role <TAB> name <TAB> value <TAB> text <TAB> flags <TAB> x,y,width,height
 *
 * value is the Value interface's current value (sliders, spin boxes), text the Text interface's
 * contents (editable fields); flags holds "checkable" and "checked" for check boxes and switches,
 * and "showing" for widgets on the screen. Empty fields are "-".
 *
 *     widget-tree APPLICATION_NAME
 *
 * Needs a session bus with the accessibility bus running and an application that publishes its
 * widgets there (Qt: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Exits 1 when the application is not on
 * the bus, 2 on bad usage.
 */
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>

enum { deepestLevel = 40 };

static void printField (const char* text)
{
    if (text == NULL || text[0] == '\0')
    {
        fputs ("-", stdout);
        return;
    }
    /* One widget per line: tabs and newlines inside a name would split it. */
    for (const char* c = text; *c != '\0'; ++c)
        fputc (*c == '\t' || *c == '\n' ? ' ' : *c, stdout);
}

static void printWidget (AtspiAccessible* widget, int depth)
{
    gchar* role = atspi_accessible_get_role_name (widget, NULL);
    gchar* name = atspi_accessible_get_name (widget, NULL);
    printf ("%d\t", depth);
    printField (role);
    fputc ('\t', stdout);
    printField (name);
    fputc ('\t', stdout);

    AtspiValue* value = atspi_accessible_get_value_iface (widget);
    if (value != NULL)
    {
        printf ("%.6g", atspi_value_get_current_value (value, NULL));
        g_object_unref (value);
    }
    else
    {
        fputs ("-", stdout);
    }
    fputc ('\t', stdout);

    AtspiText* text = atspi_accessible_get_text_iface (widget);
    gchar* contents = NULL;
    if (text != NULL)
    {
        contents = atspi_text_get_text (text, 0, atspi_text_get_character_count (text, NULL), NULL);
        g_object_unref (text);
    }
    printField (contents);
    fputc ('\t', stdout);

    AtspiStateSet* states = atspi_accessible_get_state_set (widget);
    char flags[64] = "";
    if (atspi_state_set_contains (states, ATSPI_STATE_CHECKABLE))
        strcat (flags, "checkable,");
    if (atspi_state_set_contains (states, ATSPI_STATE_CHECKED))
        strcat (flags, "checked,");
    if (atspi_state_set_contains (states, ATSPI_STATE_SHOWING))
        strcat (flags, "showing,");
    if (flags[0] != '\0')
        flags[strlen (flags) - 1] = '\0';
    printField (flags);
    g_object_unref (states);

    AtspiComponent* component = atspi_accessible_get_component_iface (widget);
    if (component != NULL)
    {
        AtspiRect* box = atspi_component_get_extents (component, ATSPI_COORD_TYPE_SCREEN, NULL);
        printf ("\t%d,%d,%d,%d\n", box->x, box->y, box->width, box->height);
        g_free (box);
        g_object_unref (component);
    }
    else
    {
        fputs ("\t-\n", stdout);
    }
    g_free (contents);
    g_free (role);
    g_free (name);

    if (depth >= deepestLevel)
        return;
    int count = atspi_accessible_get_child_count (widget, NULL);
    for (int i = 0; i < count; ++i)
    {
        AtspiAccessible* child = atspi_accessible_get_child_at_index (widget, i, NULL);
        if (child != NULL)
        {
            printWidget (child, depth + 1);
            g_object_unref (child);
        }
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s APPLICATION_NAME\n", argv[0]);
        return 2;
    }
    if (atspi_init() < 0)
    {
        fprintf (stderr, "widget-tree: cannot reach the accessibility bus\n");
        return 1;
    }
    AtspiAccessible* desktop = atspi_get_desktop (0);
    int found = 0;
    int count = atspi_accessible_get_child_count (desktop, NULL);
    for (int i = 0; i < count; ++i)
    {
        AtspiAccessible* application = atspi_accessible_get_child_at_index (desktop, i, NULL);
        if (application == NULL)
            continue;
        gchar* name = atspi_accessible_get_name (application, NULL);
        if (name != NULL && g_ascii_strcasecmp (name, argv[1]) == 0)
        {
            printWidget (application, 0);
            found = 1;
        }
        g_free (name);
        g_object_unref (application);
    }
    g_object_unref (desktop);
    if (! found)
        fprintf (stderr, "widget-tree: no application named %s on the accessibility bus\n", argv[1]);
    return found ? 0 : 1;
}
